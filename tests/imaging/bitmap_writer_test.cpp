// Bitmap file headers for line art, grey and colour pages, with and without pre-sizing.
#include "imaging/bitmap_writer.h"

#include "support/files.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace n40 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian number by starting at its highest byte: the file bytes 42 4D give 0x4D42.
// The at() call throws on a file that is too short, which fails the test instead of reading past
// the end.
std::uint32_t Le(const Bytes& f, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | f.at(at + i);
    return v;
}

class BitmapWriterTest : public testing::Test {
protected:
    // Closes the stream for tests that stop at a failed assertion or never call Contents.
    void TearDown() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    std::FILE* Open(const char* mode = "wb") {
        file_ = std::fopen(path_.string().c_str(), mode);
        return file_;
    }
    // Closing first flushes buffered output, so the file read back is complete. Clearing file_
    // keeps TearDown from closing the stream twice and lets a loop call Open again.
    Bytes Contents() {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        return test::ReadFileBytes(path_);
    }

    test::TempFolder folder_{"bitmap-writer"};  // this test's own
    // Built from folder_, so it must stay declared after it.
    const fs::path path_ = folder_ / "page.bmp";
    std::FILE* file_ = nullptr;
};

TEST_F(BitmapWriterTest, HeadersByImageType) {
    struct Case {
        int type, width, height, resolution, rowLength;
        std::uint32_t fileSize, offset, bitCount, coloursUsed, pelsPerMeter;
    };
    // The sizes are row length times height plus offset. For type 2, 84 * 100 + 62 = 8462, where
    // 62 is 54 header bytes and two 4-byte palette entries. The 256 entries of the 8-bit pages
    // give 54 + 1024 = 1078. In colour, 50 pixels take 150 bytes, padded to 152. Resolution
    // becomes dots per metre: 300 / 0.0254 is about 11811.
    const Case cases[] = {
        {2, 672, 100, 300, 84, 8462, 62, 1, 2, 11811},
        {1, 100, 10, 300, 100, 2078, 1078, 8, 0, 11811},
        {64, 100, 10, 200, 100, 2078, 1078, 8, 0, 7874},
        {4, 50, 20, 600, 152, 3094, 54, 24, 0, 23622},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NE(Open(), nullptr);
        ASSERT_EQ(WriteBitmapHeader(file_, c.width, c.height, c.resolution, c.type, c.rowLength, 0), 1);
        const Bytes f = Contents();
        // Pre-sizing is off, so the file ends at the offset although its size field already counts
        // the pixels. Stopping here on a mismatch protects the iterator arithmetic on the palette
        // below.
        ASSERT_EQ(f.size(), c.offset);  // headers and palette only
        EXPECT_EQ(Le(f, 0, 2), 0x4D42u);
        EXPECT_EQ(Le(f, 2, 4), c.fileSize);
        EXPECT_EQ(Le(f, 6, 4), 0u);
        EXPECT_EQ(Le(f, 10, 4), c.offset);
        EXPECT_EQ(Le(f, 14, 4), 40u);
        EXPECT_EQ(Le(f, 18, 4), std::uint32_t(c.width));
        EXPECT_EQ(Le(f, 22, 4), std::uint32_t(c.height));
        EXPECT_EQ(Le(f, 26, 2), 1u);
        EXPECT_EQ(Le(f, 28, 2), c.bitCount);
        EXPECT_EQ(Le(f, 30, 4), 0u);
        EXPECT_EQ(Le(f, 34, 4), 0u);
        EXPECT_EQ(Le(f, 38, 4), c.pelsPerMeter);
        EXPECT_EQ(Le(f, 42, 4), c.pelsPerMeter);
        EXPECT_EQ(Le(f, 46, 4), c.coloursUsed);
        EXPECT_EQ(Le(f, 50, 4), c.coloursUsed);
        if (c.bitCount == 1) {
            EXPECT_EQ(Bytes(f.begin() + 54, f.end()), (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}));
        } else if (c.bitCount == 8) {
            // Each grey entry repeats its index in three bytes and leaves the fourth 0, so entry 1
            // reads as 0x010101.
            for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Le(f, 54 + 4 * i, 4), i | i << 8 | i << 16) << i;
        }
    }
}

TEST_F(BitmapWriterTest, PreSizingGivesTheFileItsFinalLength) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(WriteBitmapHeader(file_, 672, 100, 300, 2, 84, 1), 1);
    // The position has to be taken before Contents, which closes the stream.
    EXPECT_EQ(std::ftell(file_), 8462);
    const Bytes f = Contents();
    ASSERT_EQ(f.size(), 8462u);
    EXPECT_EQ(f.back(), 0x42);
    EXPECT_EQ(Le(f, 2, 4), 8462u);
    EXPECT_EQ(f[61], 0x00);  // palette end untouched
}

// With no pixel area the marker would land on the header's last byte; the header stays intact.
TEST_F(BitmapWriterTest, PreSizingAnEmptyPixelAreaKeepsTheHeader) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(WriteBitmapHeader(file_, 0, 0, 300, 4, 0, 1), 1);
    EXPECT_EQ(std::ftell(file_), 54);
    const Bytes f = Contents();
    ASSERT_EQ(f.size(), 54u);
    // These are header bytes 50 to 53, the last in the file. A marker written at byte 53 would
    // make this read 0x42000000.
    EXPECT_EQ(Le(f, 50, 4), 0u);
}

TEST_F(BitmapWriterTest, RefusedRequestsWriteNothing) {
    struct Case {
        const char* name;
        int width, height, type, rowLength;
    };
    // In the last case the pixel data alone still fits an int: INT_MAX - 1000 bytes. Adding the
    // 1078 header and palette bytes takes the total 78 past INT_MAX.
    const Case cases[] = {
        {"type 3", 100, 10, 3, 100},
        {"type 0", 100, 10, 0, 100},
        {"negative height", 100, -10, 1, 100},
        {"negative row length", 100, 10, 1, -100},
        {"negative width", -100, 10, 1, 100},
        {"file size beyond 2 GiB", 100000, 100000, 1, 100000},
        {"file size just beyond 2 GiB", 1, 1, 1, INT_MAX - 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening with "wb" empties the file for each case, so any byte found afterwards came from
        // the refused call.
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(WriteBitmapHeader(file_, c.width, c.height, 300, c.type, c.rowLength, 1), 0);
        EXPECT_TRUE(Contents().empty());
    }
    EXPECT_EQ(WriteBitmapHeader(nullptr, 10, 10, 300, 1, 12, 0), 0);
}

// Mode "rb" opens only an existing file, hence the one-byte file made first. The arguments are
// otherwise valid (10 colour pixels take 30 bytes, padded to 32), so the failure comes from the
// stream.
TEST_F(BitmapWriterTest, ShortWriteFails) {
    { std::ofstream(path_, std::ios::binary) << "x"; }
    ASSERT_NE(Open("rb"), nullptr);  // a stream that cannot be written
    EXPECT_EQ(WriteBitmapHeader(file_, 10, 10, 300, 4, 32, 0), 0);
}

}  // namespace
}  // namespace n40
