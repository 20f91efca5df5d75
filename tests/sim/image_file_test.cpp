// Image files as pages are outside input: a sheet larger than the feeder takes at the resolution
// given is refused, a header that declares more image than the file holds costs no memory, and every
// refusal names the file and the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim/mech.h"
#include "support/files.h"
#include "support/sim_fixture.h"

namespace n40::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A binary PNM with `channels` 8-bit samples per pixel; `samples` bytes of data follow the header.
void WritePnm(const fs::path& path, int channels, std::uint64_t width, std::uint64_t height, std::uint64_t samples) {
    const std::string head =
        std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.resize(bytes.size() + samples, 200);
    WriteFile(path, bytes);
}

// A white RGB PNG of width x rows pixels whose header then declares `declaredRows` rows.
void WritePng(const fs::path& path, std::uint32_t width, std::uint32_t rows, std::uint32_t declaredRows) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * rows * 3, 255);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = rows;
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
    if (declaredRows == rows) return;
    // Signature (8), IHDR length and type (8), width (4), height (4) ... and the chunk's CRC over
    // type and data (17 bytes) at 29.
    std::vector<std::uint8_t> png = test::ReadFileBytes(path);
    ASSERT_GT(png.size(), 33u);
    for (int i = 0; i < 4; ++i) png[20 + i] = static_cast<std::uint8_t>(declaredRows >> (24 - 8 * i));
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    WriteFile(path, png);
}

// Peak resident memory since the last ResetPeak, in bytes; nullopt where the system does not tell.
std::optional<long> PeakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    }
    return std::nullopt;
}

bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

class ImageFileTest : public SimFixture {
protected:
    fs::path File(const std::string& name) const { return data_.path() / name; }
    std::string Load(const fs::path& path, double dpi) {
        std::string error;
        const std::optional<sim::Sheet> sheet = sim::Sheet::FromFile(path.string(), dpi, &error);
        if (sheet) return "ok " + std::to_string(sheet->width()) + " x " + std::to_string(sheet->length());
        return error;
    }
    TempDataFolder data_;
};

// The feeder takes sheets up to 9 inches wide and 104 inches long at the resolution given.
TEST_F(ImageFileTest, SheetsLargerThanTheFeederTakesAreRefused) {
    struct Case {
        const char* name;
        int channels;
        std::uint64_t width, height, samples;
        double dpi;
        const char* reason;  // null: accepted
    };
    const Case cases[] = {
        {"widest.ppm", 3, 2700, 1, 2700 * 3, 300, nullptr},
        {"too-wide.ppm", 3, 2701, 1, 2701 * 3, 300, "inches wide; the feeder takes 9.00 at most"},
        {"too-wide-600.pgm", 1, 5401, 2, 5401 * 2, 600, "9.00 inches wide"},
        {"longest.pgm", 1, 1, 31200, 31200, 300, nullptr},
        {"too-long.pgm", 1, 1, 31201, 31201, 300, "inches long; the feeder takes 104.00 at most"},
        {"too-long-100.pgm", 1, 2, 10401, 2 * 10401, 100, "104.01 inches long"},
        // The header alone: 80,000,000 pixels in one row, 266,666 inches wide.
        {"one-row.ppm", 3, 80'000'000, 1, 0, 300, "80000000 x 1 pixels at 300 dpi make a sheet 266666.67 inches wide"},
        {"one-row-4800.ppm", 3, 80'000'000, 1, 0, 4800, "inches wide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePnm(File(c.name), c.channels, c.width, c.height, c.samples);
        const std::string result = Load(File(c.name), c.dpi);
        if (!c.reason) {
            EXPECT_EQ(result.rfind("ok ", 0), 0u) << result;
            continue;
        }
        EXPECT_THAT(result, HasSubstr("'" + File(c.name).string() + "'"));
        EXPECT_THAT(result, HasSubstr(c.reason));
    }

    ASSERT_NO_FATAL_FAILURE(WritePng(File("too-wide.png"), 2701, 1, 1));
    const std::string png = Load(File("too-wide.png"), 300);
    EXPECT_THAT(png, HasSubstr("'" + File("too-wide.png").string() + "'"));
    EXPECT_THAT(png, HasSubstr("2701 x 1 pixels at 300 dpi make a sheet 9.00 inches wide"));
}

// A chunk whose length field claims more than the file holds (found by fuzzing: a 66-byte file whose
// text chunk claims 3 GB made the decoder allocate 1.15 GB) is refused before the decoder sees it.
TEST_F(ImageFileTest, APngChunkLongerThanTheFileIsRefusedBeforeItIsRead) {
    const unsigned char file[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a,                     // signature
                                  0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 0, 0, 0,
                                  0x84, 0x52, 0xe7, 0x5e,                                           // IHDR + crc
                                  0xb3, 0x44, 0xae, 0x73, 't', 'E', 'X', 't', 0, 0, 0, 0};          // 3 GB text
    std::ofstream(File("liar.png"), std::ios::binary).write(reinterpret_cast<const char*>(file), sizeof file);
    if (!ResetPeak() || !PeakResident()) GTEST_SKIP() << "the peak resident memory cannot be measured here";
    const long before = *PeakResident();
    const std::string result = Load(File("liar.png"), 300);
    EXPECT_LT(*PeakResident() - before, 16L << 20);
    EXPECT_THAT(result, HasSubstr("'" + File("liar.png").string() + "'"));
    EXPECT_THAT(result, HasSubstr("chunk tEXt claims 3007622771 bytes, more than the file holds"));
}

// A PNG whose header declares 8000 x 10000 pixels (8 x 10 inches at 1000 dpi: a sheet the feeder
// takes) but whose data ends after the first row is refused before room is made for the image.
TEST_F(ImageFileTest, APngWithLessDataThanItsHeaderDeclaresCostsNoMemory) {
    ASSERT_NO_FATAL_FAILURE(WritePng(File("one-row.png"), 8000, 1, 10000));
    if (!ResetPeak() || !PeakResident()) GTEST_SKIP() << "the peak resident memory cannot be measured here";
    const long before = *PeakResident();
    const std::string result = Load(File("one-row.png"), 1000);
    const long peak = *PeakResident();
    EXPECT_THAT(result, HasSubstr("'" + File("one-row.png").string() + "'"));
    EXPECT_THAT(result, HasSubstr("the image data does not fill the 8000 x 10000 pixels its header declares"));
    EXPECT_LT(peak - before, 16L << 20) << "the 240 MB image was allocated";

    // The same image with all its rows is a page.
    ASSERT_NO_FATAL_FAILURE(WritePng(File("full.png"), 800, 1000, 1000));
    EXPECT_EQ(Load(File("full.png"), 100), "ok 8.000000 x 10.000000");
}

// A host sees the refusal where the setting is checked: the file and the reason.
TEST_F(ImageFileTest, TheSettingNamesTheFileAndTheReason) {
    WritePnm(File("wide.pgm"), 1, 4000, 10, 40000);
    std::string error;
    EXPECT_FALSE(Sim().Configure("rx410@0;page=" + File("wide.pgm").string() + "@300", &error));
    EXPECT_THAT(error, HasSubstr("'" + File("wide.pgm").string() + "'"));
    EXPECT_THAT(error, HasSubstr("13.33 inches wide; the feeder takes 9.00 at most"));
    ASSERT_TRUE(Sim().Configure("rx410@0;page=" + File("wide.pgm").string() + "@600", &error)) << error;
    const sim::Sheet* sheet = sim::FindScanMechanics(*Sim().Scanner(0))->feeder().Current();
    ASSERT_NE(sheet, nullptr);
    EXPECT_DOUBLE_EQ(sheet->width(), 4000.0 / 600);
}

}  // namespace
}  // namespace n40::test
