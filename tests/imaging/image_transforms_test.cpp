// Rotation, mirrors, colour order, doubling and bit fields on small packed images.
#include "imaging/image_transforms.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace n40 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows are packed with no padding between them. At 1 bit the division drops leftover pixels, so a
// width of 4 gives a row of 0 bytes; reference widths at that depth must be multiples of 8.
std::size_t RowBytes(int width, int depth) { return depth == 1 ? width / 8 : width * (depth / 8); }

// Pixel access by the packed layout, for reference results computed one pixel at a time.
std::uint32_t GetPixel(const Bytes& img, int width, int depth, int x, int y) {
    const std::size_t row = RowBytes(width, depth) * y;
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 of the row, shifted right by 5.
    if (depth == 1) return (img[row + x / 8] >> (7 - x % 8)) & 1u;
    if (depth == 8) return img[row + x];
    // Every depth other than 1 and 8 is taken as three bytes per pixel, the first byte ending up
    // lowest in the returned value.
    const std::size_t p = row + 3 * x;
    return img[p] | (img[p + 1] << 8) | (img[p + 2] << 16);
}

void PutPixel(Bytes& img, int width, int depth, int x, int y, std::uint32_t v) {
    const std::size_t row = RowBytes(width, depth) * y;
    if (depth == 1) {
        std::uint8_t& byte = img[row + x / 8];
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
        // Seven other pixels share this byte, so it is changed by read-modify-write. Any nonzero v
        // sets the bit.
        byte = static_cast<std::uint8_t>(v ? (byte | bit) : (byte & ~bit));
    } else if (depth == 8) {
        img[row + x] = static_cast<std::uint8_t>(v);
    } else {
        const std::size_t p = row + 3 * x;
        img[p] = static_cast<std::uint8_t>(v);
        img[p + 1] = static_cast<std::uint8_t>(v >> 8);
        img[p + 2] = static_cast<std::uint8_t>(v >> 16);
    }
}

// The same seed gives the same bytes on every run, so a failing size can be reproduced.
Bytes RandomImage(std::size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes img(bytes);
    for (auto& b : img) b = static_cast<std::uint8_t>(rng());
    return img;
}

TEST(MirrorRows, OneRowStaysAndThreeRowsExchangeOuterRows) {
    Bytes one = {1, 2, 3, 4};
    MirrorRows(one.data(), 4, 1, 8);
    EXPECT_EQ(one, (Bytes{1, 2, 3, 4}));

    Bytes three = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // One 24-bit pixel per row makes each row 3 bytes. The middle row of an odd height is its own
    // partner and must stay as it is.
    MirrorRows(three.data(), 1, 3, 24);
    EXPECT_EQ(three, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
}

TEST(MirrorColumns, OneBitRowReversesBytesAndBits) {
    // The set bit is pixel 0; mirrored over 16 pixels it becomes pixel 15, the lowest bit of the
    // second byte.
    Bytes row = {0x80, 0x00};
    MirrorColumns(row.data(), 16, 1, 1);
    EXPECT_EQ(row, (Bytes{0x00, 0x01}));

    // An odd row length turns the middle byte round in place.
    Bytes odd = {0x01, 0xC0, 0x00};
    // Pixels 7, 8 and 9 are set and move to 16, 15 and 14. The middle byte keeps its place, but
    // its bits still have to be reversed: 0xC0 becomes 0x03.
    MirrorColumns(odd.data(), 24, 1, 1);
    EXPECT_EQ(odd, (Bytes{0x00, 0x03, 0x80}));
}

TEST(RotateImage180, SmallImages) {
    Bytes grey = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // With an odd pixel count the centre pixel, 5, maps onto itself.
    RotateImage180(grey.data(), 3, 3, 8);
    EXPECT_EQ(grey, (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1}));

    // 8 x 3 at 1 bit: outer rows exchange and reverse, the middle row is reversed too.
    Bytes bits = {0x80, 0x03, 0x10};
    // 0x10 reverses to 0x08 and moves to the first row, while 0x80 reverses to 0x01 and moves to
    // the last.
    RotateImage180(bits.data(), 8, 3, 1);
    EXPECT_EQ(bits, (Bytes{0x08, 0xC0, 0x01}));
}

// The word-at-a-time paths against a pixel-by-pixel reference, over sizes that end in every
// possible tail of the block loops.
TEST(RotateAndMirror, MatchPixelReferenceOverManySizes) {
    struct Case {
        int depth;
        std::vector<int> widths;
    };
    // The 1-bit widths are all multiples of 8, since the reference has no room for a partly filled
    // byte at the end of a row.
    const Case cases[] = {
        {1, {8, 16, 24, 64, 120, 128, 136, 256, 264, 520}},
        {8, {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 200}},
        {24, {1, 2, 3, 7, 8, 15, 16, 17, 23, 31, 32, 33, 47, 48, 49, 65, 95, 96, 97, 201}},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        for (int width : c.widths) {
            // Odd heights leave a middle row without a partner, even ones pair every row, and 1
            // has only that middle row.
            for (int height : {1, 2, 3, 4, 7}) {
                SCOPED_TRACE(testing::Message() << "depth " << c.depth << " " << width << "x" << height);
                const Bytes original = RandomImage(RowBytes(width, c.depth) * height, seed++);
                Bytes rotated(original.size()), mirrored(original.size()), flipped(original.size());
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const std::uint32_t v = GetPixel(original, width, c.depth, x, y);
                        // Each mapping is one-to-one over the image, so every pixel of the three
                        // references is written exactly once.
                        PutPixel(rotated, width, c.depth, width - 1 - x, height - 1 - y, v);
                        PutPixel(mirrored, width, c.depth, width - 1 - x, y, v);
                        PutPixel(flipped, width, c.depth, x, height - 1 - y, v);
                    }
                }
                // The transforms work in place, so each one starts from a fresh copy; otherwise it
                // would be checked on the previous result.
                Bytes img = original;
                RotateImage180(img.data(), width, height, c.depth);
                EXPECT_EQ(img, rotated);
                img = original;
                MirrorColumns(img.data(), width, height, c.depth);
                EXPECT_EQ(img, mirrored);
                img = original;
                MirrorRows(img.data(), width, height, c.depth);
                EXPECT_EQ(img, flipped);
            }
        }
    }
}

TEST(SwapRedBlue, ExchangesFirstAndThirdByteOfEveryPixel) {
    Bytes img = {10, 20, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // There is no depth argument: pixels are always 3 bytes, here two rows of 6.
    SwapRedBlue(img.data(), 2, 2);
    EXPECT_EQ(img, (Bytes{30, 20, 10, 3, 2, 1, 6, 5, 4, 9, 8, 7}));
}

TEST(EnlargeTwice, OneBitDoublesEveryBitIntoTwoRows) {
    const Bytes src = {0xA5};
    Bytes dst(4, 0);
    // The width and height are those of the destination: 16 x 2 here from a source of 8 x 1. 0xA5
    // is 10100101, which doubles to 11001100 00110011, or 0xCC 0x33, and that row is written
    // twice.
    EnlargeTwice(src.data(), dst.data(), 16, 2, 1);
    EXPECT_EQ(dst, (Bytes{0xCC, 0x33, 0xCC, 0x33}));
}

TEST(EnlargeTwice, GreyAndColourWriteTwoByTwoBlocks) {
    const Bytes grey = {1, 2, 3, 4};
    Bytes dst(16, 0);
    // The source is 2 x 2, so its rows {1, 2} and {3, 4} each fill two destination rows.
    EnlargeTwice(grey.data(), dst.data(), 4, 4, 8);
    EXPECT_EQ(dst, (Bytes{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));

    const Bytes colour = {1, 2, 3};
    Bytes out(12, 0);
    // A colour pixel is repeated as a whole, keeping its three bytes together, not byte by byte.
    EnlargeTwice(colour.data(), out.data(), 2, 2, 24);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

// An odd destination size clips the last blocks instead of writing past the destination.
TEST(EnlargeTwice, OddDestinationStaysInside) {
    struct Case {
        int depth, width, height;
        Bytes source, expected;
    };
    // A 3 x 3 destination takes a 2 x 2 source, the halved size rounded up, and its last column
    // and row get only half a block. In the 1-bit case the source doubles to FF 00 00 FF and the
    // fourth byte is cut off.
    const Case cases[] = {
        {8, 3, 3, {1, 2, 3, 4}, {1, 1, 2, 1, 1, 2, 3, 3, 4}},
        {24, 1, 1, {7, 8, 9}, {7, 8, 9}},
        {1, 24, 1, {0xF0, 0x0F}, {0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        // Eight marker bytes follow the image. The expected data is extended by the same marker,
        // so a single comparison checks both the pixels and that nothing ran over into those
        // bytes.
        Bytes dst(c.expected.size() + 8, 0xEE);
        EnlargeTwice(c.source.data(), dst.data(), c.width, c.height, c.depth);
        Bytes expected = c.expected;
        expected.resize(dst.size(), 0xEE);
        EXPECT_EQ(dst, expected);
    }
}

TEST(SetBits, ReplacesTheFieldWithoutMaskingBits) {
    struct Case {
        std::uint8_t value;
        int shift, count;
        unsigned bits;
        std::uint8_t expected;
    };
    // In the first case, bits 2 to 4 of 0xFF are cleared, giving 0xE3, and 1 shifted left by 2 is
    // put in, giving 0xE7. In the last, only bits 6 and 7 exist above the shift, so a count of 30
    // clears just those two.
    const Case cases[] = {
        {0xFF, 2, 3, 1, 0xE7},
        {0x00, 4, 1, 3, 0x30},   // bits wider than the field spill over
        {0xFF, 0, 8, 0x5A, 0x5A},
        {0xAB, 3, 0, 0, 0xAB},
        {0xAB, 8, 2, 3, 0xAB},   // field outside the byte
        {0xAB, -1, 2, 3, 0xAB},
        {0xFF, 6, 30, 0, 0x3F},  // count clamped to the byte
    };
    for (const Case& c : cases) {
        // The value is cast to int for the message because a uint8_t would be printed as a
        // character.
        EXPECT_EQ(SetBits(c.value, c.shift, c.count, c.bits), c.expected)
            << "value " << int(c.value) << " shift " << c.shift << " count " << c.count;
    }
}

// The depth is a 16-bit argument: 0x10008 is 8 bits; unsupported depths change nothing.
TEST(ImageTransforms, DepthIsReadAsSixteenBits) {
    Bytes img = {1, 2, 3};
    MirrorColumns(img.data(), 3, 1, 0x10008);
    EXPECT_EQ(img, (Bytes{3, 2, 1}));
    // Cut to sixteen bits, -8 becomes 0xFFF8, not 8, so it counts as unsupported too.
    for (int depth : {0, 4, 16, 32, -8}) {
        Bytes same = {1, 2, 3, 4, 5, 6, 7, 8};
        // Even at 32 bits, two pixels fill exactly these 8 bytes, so a transform that wrongly
        // accepted the depth would show up in the comparison.
        RotateImage180(same.data(), 2, 1, depth);
        MirrorColumns(same.data(), 2, 1, depth);
        MirrorRows(same.data(), 1, 2, depth);
        EXPECT_EQ(same, (Bytes{1, 2, 3, 4, 5, 6, 7, 8})) << depth;
    }
}

// Host input that does not describe an image is ignored: no crash, no write.
TEST(ImageTransforms, BadSizesAndNullPointersAreIgnored) {
    struct Case {
        int width, height;
    };
    // INT_MIN has no positive counterpart in an int, and the byte size of INT_MAX x INT_MAX at 24
    // bits exceeds even a signed 64-bit integer, so sizes must be rejected before such arithmetic
    // is relied on.
    const Case cases[] = {{0, 4}, {4, 0}, {-4, 4}, {4, -4}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {4, 1}};
    Bytes guard(16, 0x5A);
    for (const Case& c : cases) {
        Bytes img = guard;
        // {4, 1} at 1 bit has no whole byte per row.
        const int depth = c.width == 4 && c.height == 1 ? 1 : 24;
        RotateImage180(img.data(), c.width, c.height, depth);
        MirrorRows(img.data(), c.width, c.height, depth);
        MirrorColumns(img.data(), c.width, c.height, depth);
        // This function takes no depth, and 4 x 1 is a valid size for it, so the height becomes -1
        // to keep the call among the bad inputs.
        SwapRedBlue(img.data(), c.width, c.height == 1 ? -1 : c.height);
        Bytes dst = guard;
        EnlargeTwice(img.data(), dst.data(), c.width, c.height, depth);
        EXPECT_EQ(img, guard) << c.width << "x" << c.height;
        EXPECT_EQ(dst, guard) << c.width << "x" << c.height;
    }
    RotateImage180(nullptr, 8, 8, 8);
    MirrorRows(nullptr, 8, 8, 8);
    MirrorColumns(nullptr, 8, 8, 8);
    SwapRedBlue(nullptr, 8, 8);
    // The size and depth are valid and only one pointer is null in each call, so the null alone
    // has to stop it. The final comparison covers guard both as destination and as source.
    EnlargeTwice(nullptr, guard.data(), 2, 2, 8);
    EnlargeTwice(guard.data(), nullptr, 2, 2, 8);
    EXPECT_EQ(guard, Bytes(16, 0x5A));
}

}  // namespace
}  // namespace n40
