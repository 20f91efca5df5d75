// Colour lines from channel planes to interleaved pixels, checked against a plain reference for all
// widths around the vector block sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "chip/data_path.h"

namespace n40 {
namespace {

std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& in, std::uint32_t lines, std::uint32_t bpl,
                                    std::uint32_t sampleBytes) {
    std::vector<std::uint8_t> out = in;
    const std::uint32_t a = bpl / 3 / sampleBytes;
    for (std::uint32_t l = 0; l < lines; ++l) {
        const std::uint8_t* src = in.data() + static_cast<std::size_t>(l) * bpl;
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(l) * bpl;
        for (std::uint32_t i = 0; i < a; ++i) {
            for (std::uint32_t j = 0; j < 3; ++j) {
                std::memcpy(dst + (i * 3 + j) * sampleBytes, src + (j * a + i) * sampleBytes, sampleBytes);
            }
        }
    }
    return out;
}

TEST(ConvertPlanesToPixels, FourPixelLineBecomesInterleaved) {
    // R0 R1 R2 R3 G0 G1 G2 G3 B0 B1 B2 B3 -> R0 G0 B0 R1 G1 B1 ...
    std::vector<std::uint8_t> line = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33};
    std::vector<std::uint8_t> scratch(line.size());
    ConvertPlanesToPixels(line.data(), 1, 12, false, scratch.data());
    EXPECT_EQ(line, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x12, 0x22, 0x32, 0x13, 0x23,
                                               0x33}));
}

TEST(ConvertPlanesToPixels, SixteenBitSamplesKeepTheirByteOrder) {
    // Two pixels of 2-byte samples: R0 R1 G0 G1 B0 B1.
    std::vector<std::uint8_t> line = {0xA0, 0x01, 0xA1, 0x02, 0xB0, 0x03, 0xB1, 0x04, 0xC0, 0x05, 0xC1, 0x06};
    std::vector<std::uint8_t> scratch(line.size());
    ConvertPlanesToPixels(line.data(), 1, 12, true, scratch.data());
    EXPECT_EQ(line, (std::vector<std::uint8_t>{0xA0, 0x01, 0xB0, 0x03, 0xC0, 0x05, 0xA1, 0x02, 0xB1, 0x04, 0xC1,
                                               0x06}));
}

// Every vector path (each falls back to what this processor has) against the reference, for widths
// around the 16- and 32-byte steps and lines with bytes past their last whole pixel.
TEST(ConvertPlanesToPixels, MatchesTheReferenceOnEveryPathForEveryWidthAndLeavesOtherBytesAlone) {
    for (InterleavePath path : {InterleavePath::kAuto, InterleavePath::kScalar, InterleavePath::kSsse3,
                                InterleavePath::kAvx2}) {
        for (std::uint32_t sampleBytes : {1u, 2u}) {
            for (std::uint32_t pixels = 1; pixels <= 100; ++pixels) {
                for (std::uint32_t extra : {0u, 2u}) {
                    SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << ", sample bytes "
                                                    << sampleBytes << ", pixels " << pixels << ", extra " << extra);
                    const std::uint32_t bpl = pixels * 3 * sampleBytes + extra;
                    const std::uint32_t lines = 3;
                    std::vector<std::uint8_t> data(static_cast<std::size_t>(bpl) * lines + 16);
                    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
                    const std::vector<std::uint8_t> expected = Reference(data, lines, bpl, sampleBytes);
                    std::vector<std::uint8_t> scratch(bpl);
                    ConvertPlanesToPixels(data.data(), lines, bpl, sampleBytes == 2, scratch.data(), path);
                    ASSERT_EQ(data, expected);  // includes the 16 bytes after the block, untouched
                }
            }
        }
    }
}

}  // namespace
}  // namespace n40
