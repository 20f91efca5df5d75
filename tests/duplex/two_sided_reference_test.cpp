// Two-sided references: delivered lines (both sides alternating per pixel, colour in planes) put into
// the calibration's form, side A's pixels then side B's, and each side's reduced values moved one
// place up, so that a measured ramp 0, 1, 2, ... is stored as 0, 0, 1, 2, ... per side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "families/two_sided_lines.h"
#include "families/two_sided_pass.h"

namespace n40 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(TwoSidedReference, GrayLineBecomesSideAThenSideB) {
    const std::uint8_t line[] = {10, 20, 11, 21, 12, 22};
    std::uint8_t out[6] = {};
    JoinSides(line, {3, 1, false}, out);
    EXPECT_THAT(out, ElementsAre(10, 11, 12, 20, 21, 22));
}

TEST(TwoSidedReference, ColourPlanesBecomeInterleavedPixelsPerSide) {
    // Byte 2 (c N + j) is side A, channel c, pixel j; the next byte side B. N = 2.
    const std::uint8_t line[] = {0x10, 0x90, 0x11, 0x91, 0x20, 0xA0, 0x21, 0xA1, 0x30, 0xB0, 0x31, 0xB1};
    std::uint8_t out[12] = {};
    JoinSides(line, {2, 3, false}, out);
    EXPECT_THAT(out, ElementsAre(0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x90, 0xA0, 0xB0, 0x91, 0xA1, 0xB1));
}

TEST(TwoSidedReference, ARampPerSideIsStoredShiftedOnePlaceUp) {
    constexpr std::size_t kN = 6;
    constexpr int kLines = 20;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        // Every line: side A measured 0, 1, 2, ... and side B 10, 11, 12, ... (every channel alike).
        std::vector<std::uint8_t> delivered(2 * kN * static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            for (std::size_t j = 0; j < kN; ++j) {
                delivered[2 * (c * kN + j)] = static_cast<std::uint8_t>(j);
                delivered[2 * (c * kN + j) + 1] = static_cast<std::uint8_t>(10 + j);
            }
        }
        std::vector<std::uint8_t> lines(delivered.size() * kLines);
        for (int i = 0; i < kLines; ++i) JoinSides(delivered.data(), {kN, channels, false}, lines.data() + i * delivered.size());
        PassReduction reduction;
        reduction.channels = channels;
        reduction.share = 0.1;
        std::vector<std::uint16_t> scratch(lines.size()), result(3 * 2 * kN);
        ReduceTwoSidedPass(lines.data(), kLines, kN, reduction, scratch.data(), result.data());
        const std::vector<std::uint16_t> want = {0, 0, 256, 512, 768, 1024, 2560, 2560, 2816, 3072, 3328, 3584};
        for (int a = 0; a < 3; ++a) {
            EXPECT_THAT(std::vector<std::uint16_t>(result.begin() + a * 2 * kN, result.begin() + (a + 1) * 2 * kN),
                        ElementsAreArray(want))
                << "array " << a;
        }
    }
}

}  // namespace
}  // namespace n40
