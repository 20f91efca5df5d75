// The flash, image-utility and buffer/file-scan exports: argument checks and forwarding.
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "front/front_fixture.h"

namespace n40 {
namespace {

using ::testing::ElementsAre;

using FlashExportTest = test::FrontFixture;

// The fake logs numbers in decimal, so 0x1000 appears as 4096 and 0x2000 as 8192; the trailing 167
// is 0xA7, the first data byte, which shows that the data pointer arrived too.
TEST_F(FlashExportTest, FlashCallsReachTheHardwareWithTheirArguments) {
    std::uint8_t buffer[16] = {};
    const std::uint8_t data[4] = {0xA7, 1, 2, 3};
    EXPECT_EQ(IO_ReadFlash(buffer, 0x1000, 16), 1);
    // The fake's marker byte, proof that the caller's own buffer was filled.
    EXPECT_EQ(buffer[0], 0x5A);
    hw_.flashResult = 0;
    EXPECT_EQ(IO_WriteFlash(data, 0x2000, 4), 0) << "the hardware's result";
    // Arguments no flash could take stop at the export.
    EXPECT_EQ(IO_ReadFlash(nullptr, 0, 16), 0);
    EXPECT_EQ(IO_WriteFlash(nullptr, 0, 16), 0);
    EXPECT_EQ(IO_ReadFlash(buffer, 0, -1), 0);
    // Just two entries: the three refused calls did not get as far as the hardware.
    EXPECT_THAT(hw_.Names(), ElementsAre("ReadFlash 4096 16", "WriteFlash 8192 4 167"));
}

using ImageExportTest = test::DriverFixture;

// This fixture opens no scanner, so valid arguments must also give 0, without a request to a
// device.
TEST_F(ImageExportTest, FlashWithoutAScannerGivesZero) {
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(IO_ReadFlash(buffer, 0, 4), 0);
    EXPECT_EQ(IO_WriteFlash(buffer, 0, 4), 0);
    EXPECT_TRUE(RequestTrace().empty());
}

// The three steps undo one another: the half turn reverses all nine bytes, MirrorH reverses each
// row, and MirrorV swaps the top and bottom rows, which restores 1 to 9.
TEST_F(ImageExportTest, TransformsWorkInPlaceAndReturnZero) {
    std::vector<std::uint8_t> image = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(IO_rotateImg180(image.data(), 3, 3, 8), 0);
    EXPECT_EQ(image, (std::vector<std::uint8_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(IO_rotateImgMirrorH(image.data(), 3, 3, 8), 0);
    EXPECT_EQ(image, (std::vector<std::uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(IO_rotateImgMirrorV(image.data(), 3, 3, 8), 0);
    EXPECT_EQ(image, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A null image also returns 0, so the result does not tell a caller whether any work was done.
    EXPECT_EQ(IO_rotateImg180(nullptr, 3, 3, 8), 0);

    std::vector<std::uint8_t> copy(9, 0);
    int w = 0, h = 0;
    EXPECT_EQ(IO_ImageCutBlack(image.data(), 3, 3, 8, copy.data(), &w, &h), 0);
    EXPECT_EQ(copy, image) << "below 144 pixels the image is copied unchanged";
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(IO_ImageCutBlack(nullptr, 3, 3, 8, copy.data(), &w, &h), 0);
}

// Both exports return -1 and leave sizes, buffers and paths as they were.
TEST_F(ImageExportTest, BufferAndFileScansDeliverNothing) {
    std::uint8_t* buffers[3] = {nullptr, nullptr, nullptr};
    int widths[3] = {-1, -1, -1}, heights[3] = {-1, -1, -1};
    PageRequest request{};
    EXPECT_EQ(IO_ScanImgBuf(&buffers[0], &widths[0], &heights[0], &buffers[1], &widths[1], &heights[1], &buffers[2],
                            &widths[2], &heights[2], &request),
              -1);
    EXPECT_EQ(widths[0], -1);
    EXPECT_EQ(buffers[2], nullptr);

    const auto a = dataFolder_.path() / "a.bmp", b = dataFolder_.path() / "b.bmp", c = dataFolder_.path() / "c.bmp";
    EXPECT_EQ(IO_ScanImgFile(a.c_str(), &widths[0], &heights[0], b.c_str(), &widths[1], &heights[1], c.c_str(),
                             &widths[2], &heights[2], &request),
              -1);
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(heights[1], -1);

    auto* owned = static_cast<std::uint8_t*>(std::malloc(32));
    std::uint8_t* none = nullptr;
    // Covers three kinds of argument: a real buffer, whose pointer is set to null, a pointer that
    // is already null, and no pointer at all.
    IO_FreeImgBuf(&owned, &none, nullptr);
    EXPECT_EQ(owned, nullptr);
    IO_FreeImgBuf(nullptr, nullptr, nullptr);
    EXPECT_TRUE(RequestTrace().empty());
}

}  // namespace
}  // namespace n40
