// The side separation against a plain model of it, for every width across the vector blocks and
// their tails, gray and colour, either plane order and each side mirrored or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "families/two_sided_lines.h"

namespace n40 {
namespace {

// Side `side` (0: even bytes, 1: odd bytes) of a delivered line as the model has it.
std::vector<std::uint8_t> ModelSide(const std::vector<std::uint8_t>& line, const TwoSidedFormat& f, int side,
                                    bool mirror) {
    const std::size_t c = f.channels == 3 ? 3 : 1;
    std::vector<std::uint8_t> out(f.pixels * c);
    for (std::size_t k = 0; k < f.pixels; ++k) {
        const std::size_t at = mirror ? f.pixels - 1 - k : k;
        for (std::size_t ch = 0; ch < c; ++ch) {
            const std::size_t plane = f.planesReversed && c == 3 ? 2 - ch : ch;
            out[at * c + ch] = line[plane * 2 * f.pixels + 2 * k + static_cast<std::size_t>(side)];
        }
    }
    return out;
}

TEST(SeparateSides, MatchesTheModelForEveryWidthFormatAndMirror) {
    for (int channels : {1, 3}) {
        for (bool reversed : {false, true}) {
            for (std::size_t pixels = 1; pixels <= 70; ++pixels) {
                const TwoSidedFormat f{pixels, channels, reversed};
                std::vector<std::uint8_t> line(TwoSidedLineBytes(f));
                for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i * 7 + 3);
                for (int mirror = 0; mirror < 4; ++mirror) {
                    const bool mirrorEven = mirror & 1, mirrorOdd = mirror & 2;
                    std::vector<std::uint8_t> even(pixels * static_cast<std::size_t>(channels) + 1, 0xEE);
                    std::vector<std::uint8_t> odd(even.size(), 0xEE);
                    SeparateSides(line.data(), f, even.data(), mirrorEven, odd.data(), mirrorOdd);
                    SCOPED_TRACE(::testing::Message() << channels << " channels, reversed " << reversed << ", "
                                                      << pixels << " pixels, mirror " << mirror);
                    EXPECT_EQ(even.back(), 0xEE) << "written past the side";
                    EXPECT_EQ(odd.back(), 0xEE) << "written past the side";
                    even.pop_back();
                    odd.pop_back();
                    ASSERT_EQ(even, ModelSide(line, f, 0, mirrorEven));
                    ASSERT_EQ(odd, ModelSide(line, f, 1, mirrorOdd));
                }
            }
        }
    }
}

}  // namespace
}  // namespace n40
