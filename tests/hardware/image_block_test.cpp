// The block conversion against a plain pixel-by-pixel model of it, over widths that exercise every
// tail of the wide paths, and the row formats of the image types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "families/image_block.h"

namespace n40 {
namespace {

using ::testing::ElementsAre;

// Output byte (row r, byte x) as the conversion is defined, one byte at a time.
std::uint8_t Expected(const std::vector<std::uint8_t>& src, std::size_t stride, std::size_t lines, int type,
                      bool doubled, std::size_t r, std::size_t x) {
    const std::size_t sourceRow = lines - 1 - (doubled ? r / 2 : r);
    const std::uint8_t* row = src.data() + sourceRow * stride;
    if (type == kImageColour) {
        const std::size_t pixel = doubled ? x / 6 : x / 3;
        const std::size_t channel = x % 3;
        return row[3 * pixel + 2 - channel];
    }
    if (!doubled) return row[x];
    if (type == kImageLineArt) {
        // Output bit b of byte x shows source bit (x * 8 + (7 - b)) / 2 counted from the left.
        std::uint8_t v = 0;
        for (int b = 7; b >= 0; --b) {
            const std::size_t outBit = x * 8 + static_cast<std::size_t>(7 - b);
            const std::size_t inBit = outBit / 2;
            const int bit = (row[inBit / 8] >> (7 - inBit % 8)) & 1;
            v = static_cast<std::uint8_t>(v | (bit << b));
        }
        return v;
    }
    return row[x / 2];
}

TEST(ImageBlock, MatchesThePixelModelForEveryTypeAndWidth) {
    for (int type : {kImageGray, kImageLineArt, kImageColour, kImageInfrared}) {
        for (bool doubled : {false, true}) {
            for (std::size_t units = 1; units <= 41; ++units) {
                const std::size_t rowBytes = type == kImageColour ? 3 * units : units;
                const std::size_t stride = rowBytes + 5;  // the chip's lines may be longer than the rows used
                const std::size_t lines = 3;
                std::vector<std::uint8_t> src(stride * lines);
                for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 73 + 11);
                const std::size_t outRow = doubled ? 2 * rowBytes : rowBytes;
                const std::size_t outRows = doubled ? 2 * lines : lines;
                std::vector<std::uint8_t> out(outRow * outRows + 16, 0xEE);
                ConvertImageBlock(src.data(), stride, lines, rowBytes, type, doubled, out.data());
                for (std::size_t r = 0; r < outRows; ++r) {
                    for (std::size_t x = 0; x < outRow; ++x) {
                        ASSERT_EQ(out[r * outRow + x], Expected(src, stride, lines, type, doubled, r, x))
                            << "type " << type << (doubled ? " doubled" : "") << " width " << units << " row " << r
                            << " byte " << x;
                    }
                }
                for (std::size_t i = outRow * outRows; i < out.size(); ++i) {
                    ASSERT_EQ(out[i], 0xEE) << "written past the block, type " << type << " width " << units;
                }
            }
        }
    }
}

TEST(ImageBlock, LineArtBitsDoubleInOrder) {
    const std::uint8_t src[2] = {0xA5, 0x80};
    std::uint8_t out[8] = {};
    ConvertImageBlock(src, 2, 1, 2, kImageLineArt, true, out);
    EXPECT_THAT(out, ElementsAre(0xCC, 0x33, 0xC0, 0x00, 0xCC, 0x33, 0xC0, 0x00));
}

TEST(ImageBlock, RowBytesPerImageType) {
    EXPECT_EQ(BlockRowBytes(kImageGray, 1000), 1000u);
    EXPECT_EQ(BlockRowBytes(kImageInfrared, 1000), 1000u);
    EXPECT_EQ(BlockRowBytes(kImageType65, 1000), 1000u);
    EXPECT_EQ(BlockRowBytes(kImageColour, 1000), 3000u);
    EXPECT_EQ(BlockRowBytes(kImageLineArt, 1007), 125u);
    EXPECT_EQ(BlockRowBytes(kImageLineArt, 7), 0u);
    EXPECT_EQ(BlockRowBytes(3, 1000), 0u);
    EXPECT_EQ(BlockRowBytes(kImageGray, 0), 0u);
    EXPECT_EQ(BlockRowBytes(kImageColour, -3), 0u);
}

}  // namespace
}  // namespace n40
