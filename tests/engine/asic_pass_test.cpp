// The ASIC-direct passes' reading in blocks and their reduction of the lines to reference values.
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "families/pass_runner.h"

namespace n40 {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// A reader that fills line j of the stream with the byte j + 1, and can fail from some block on.
struct FakeReader {
    static inline std::vector<std::uint32_t> asked;
    static inline std::uint32_t next = 0;
    static inline std::size_t lineBytes = 0;
    static inline int failAtCall = -1;
    static void Reset(std::size_t bytes) {
        asked.clear();
        next = 0;
        lineBytes = bytes;
        failAtCall = -1;
    }
    static int Read(std::uint8_t* block, std::size_t capacity, std::uint32_t lines) {
        asked.push_back(lines);
        if (lines * lineBytes > capacity) return 0;
        if (static_cast<int>(asked.size()) == failAtCall) {
            std::memset(block, 0, lines * lineBytes);
            return 0;
        }
        for (std::uint32_t i = 0; i < lines; ++i) std::memset(block + i * lineBytes, static_cast<int>(++next), lineBytes);
        return 1;
    }
};

TEST(PassReading, BlocksOf24LinesThenTheRest) {
    FakeReader::Reset(4);
    std::vector<std::uint8_t> buffer(140 * 4, 0);
    EXPECT_EQ(ReadPassLines(buffer.data(), 140, 4, 4, FakeReader::Read), 140);
    EXPECT_THAT(FakeReader::asked, ElementsAre(24, 24, 24, 24, 24, 20));
    for (int line = 0; line < 140; ++line) ASSERT_EQ(buffer[line * 4 + 3], line + 1) << line;
}

TEST(PassReading, AFailedReadStopsAndTheRestStaysZero) {
    FakeReader::Reset(2);
    FakeReader::failAtCall = 3;
    std::vector<std::uint8_t> buffer(100 * 2, 0);
    EXPECT_EQ(ReadPassLines(buffer.data(), 100, 2, 2, FakeReader::Read), 48);
    EXPECT_THAT(FakeReader::asked, ElementsAre(24, 24, 24));
    EXPECT_EQ(buffer[47 * 2], 48);
    EXPECT_THAT(std::vector<std::uint8_t>(buffer.begin() + 48 * 2, buffer.end()), Each(0));
}

TEST(PassReading, DeviceLinesWiderThanTheBufferAreCut) {
    FakeReader::Reset(6);
    std::vector<std::uint8_t> buffer(3 * 4 + 1, 0xEE);
    EXPECT_EQ(ReadPassLines(buffer.data(), 3, 4, 6, FakeReader::Read), 3);
    EXPECT_THAT(buffer, ElementsAre(1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 0xEE));
}

// One column of 20 lines holding 1..20 in a shuffled order.
std::vector<std::uint8_t> TwentySamples() { return {7, 19, 3, 12, 20, 1, 15, 9, 4, 18, 11, 6, 14, 2, 17, 8, 13, 5, 16, 10}; }

TEST(PassReduction, TrimmingAtTwentyLines) {
    const std::vector<std::uint8_t> lines = TwentySamples();
    std::uint16_t scratch[1];
    std::uint16_t result[3];
    PassReduction r;
    r.share = 0.15;  // w = 3
    // RX410: the lowest 6 and the highest 3 are left out, 7..17 (11 samples) averaged.
    ReducePass(lines.data(), 20, 1, r, scratch, result);
    EXPECT_THAT(result, ElementsAre(12 * 256, 12 * 256, 12 * 256));
    // "Business Card": 3 and 3 left out, 4..17 (14 samples): sum 147, 147 x 256 / 14 = 2688.
    r.lowDropIsW = true;
    ReducePass(lines.data(), 20, 1, r, scratch, result);
    EXPECT_THAT(result, ElementsAre(2688, 2688, 2688));
}

TEST(PassReduction, SkippedLinesAreLeftOutAndEqualSamplesGive256Times) {
    // Two colour pixels; 5 skipped lines of garbage, then 20 lines of (10, 20, 30), (255, 0, 1).
    std::vector<std::uint8_t> lines;
    for (int i = 0; i < 5; ++i) lines.insert(lines.end(), {99, 99, 99, 99, 99, 99});
    for (int i = 0; i < 20; ++i) lines.insert(lines.end(), {10, 20, 30, 255, 0, 1});
    std::uint16_t scratch[6];
    std::uint16_t result[6];
    PassReduction r;
    r.channels = 3;
    r.skip = 5;
    ReducePass(lines.data(), 25, 2, r, scratch, result);
    // Three planar arrays of two values.
    EXPECT_THAT(result, ElementsAre(2560, 65280, 5120, 0, 7680, 256));
    r.darkBias = 512;
    ReducePass(lines.data(), 25, 2, r, scratch, result);
    EXPECT_THAT(result, ElementsAre(3072, 65535, 5632, 512, 8192, 768));
}

TEST(PassReduction, ColourWhiteHeadBytesComeFromTheFirst24RawLinesInRotation) {
    // Four colour pixels (12 bytes per line); 30 raw lines, 4 skipped; raw line j holds j in every byte.
    constexpr int kPixels = 4;
    constexpr int kRaw = 30;
    std::vector<std::uint8_t> lines;
    for (int j = 0; j < kRaw; ++j) lines.insert(lines.end(), kPixels * 3, static_cast<std::uint8_t>(j));
    std::uint16_t scratch[kPixels * 3];
    std::uint16_t result[3 * kPixels];
    PassReduction r;
    r.channels = 3;
    r.skip = 4;
    r.share = 0;  // a plain mean shows which lines were used
    r.headBytes = 5;
    ReducePass(lines.data(), kRaw, kPixels, r, scratch, result);
    // Used lines i = 0..25: the head from raw line i mod 24 (0..23, 0, 1: sum 277), the rest from
    // raw line i + 4 (4..29: mean 16.5).
    const std::uint16_t head = static_cast<std::uint16_t>(277 * 256 / 26);
    const std::uint16_t rest = static_cast<std::uint16_t>(429 * 256 / 26);
    // Bytes 0..4 are pixel 0 (channels 0, 1, 2) and pixel 1 (channels 0, 1).
    EXPECT_THAT(result, ElementsAre(head, head, rest, rest,   // channel 0: pixels 0..3
                                    head, head, rest, rest,   // channel 1
                                    head, rest, rest, rest)); // channel 2
}

TEST(PassReduction, GrayValuesGoToAllThreeArrays) {
    std::vector<std::uint8_t> lines;
    for (int i = 0; i < 10; ++i) lines.insert(lines.end(), {1, 2, 3});
    std::uint16_t scratch[3];
    std::uint16_t result[9];
    ReducePass(lines.data(), 10, 3, PassReduction{}, scratch, result);
    EXPECT_THAT(result, ElementsAre(256, 512, 768, 256, 512, 768, 256, 512, 768));
}

}  // namespace
}  // namespace n40
