// The built-in speed lists of the scan set-up, in pulses per second.
//
// Each list starts with a few fixed speeds and then follows its acceleration curve through a set of
// anchor points; between two anchors the speeds rise evenly (rounded to whole pulses per second).
// The lists are built once, at compile time.
#include <array>
#include <cstddef>

#include "chip/motor.h"

namespace n40 {

namespace {

struct SpeedAnchor {
    int index;
    int speed;
};

// The long list: 1000 speeds from 15 to 9019, for final scanning speeds above 2095.
constexpr SpeedAnchor kLongSpeedAnchors[] = {
    {0, 15},     {1, 31},     {2, 46},     {3, 67},     {4, 83},     {5, 103},    {6, 123},
    {7, 144},    {8, 164},    {9, 185},    {10, 206},   {11, 226},   {50, 992},   {100, 1890},
    {150, 2704}, {200, 3439}, {300, 4706}, {400, 5745}, {500, 6595}, {600, 7290}, {700, 7860},
    {800, 8326}, {900, 8708}, {999, 9019},
};

// The short list: 510 speeds from 5 to 2096, for final speeds up to 2095 and the fast slope.
constexpr SpeedAnchor kShortSpeedAnchors[] = {
    {0, 5},      {1, 23},     {2, 41},     {3, 60},     {4, 78},     {5, 96},     {6, 115},
    {7, 132},    {8, 150},    {9, 168},    {10, 187},   {11, 205},   {50, 831},   {100, 1178},
    {150, 1397}, {200, 1560}, {300, 1797}, {400, 1963}, {500, 2086}, {509, 2096},
};

template <std::size_t N, std::size_t K>
constexpr std::array<float, N> BuildSpeedList(const SpeedAnchor (&anchors)[K]) {
    std::array<float, N> list{};
    for (std::size_t k = 0; k + 1 < K; ++k) {
        const SpeedAnchor a = anchors[k];
        const SpeedAnchor b = anchors[k + 1];
        const int span = b.index - a.index;
        for (int i = a.index; i <= b.index; ++i) {
            // Round half up: a + (b - a) * t, t = (i - a.index) / span.
            const int rise = (b.speed - a.speed) * (i - a.index);
            list[static_cast<std::size_t>(i)] = static_cast<float>(a.speed + (2 * rise + span) / (2 * span));
        }
    }
    return list;
}

constexpr std::array<float, 1000> kLongSpeedList = BuildSpeedList<1000>(kLongSpeedAnchors);
constexpr std::array<float, 510> kShortSpeedList = BuildSpeedList<510>(kShortSpeedAnchors);
static_assert(kLongSpeedList.front() == 15 && kLongSpeedList.back() == 9019);
static_assert(kShortSpeedList.front() == 5 && kShortSpeedList.back() == 2096);

}  // namespace

SpeedList LongSpeedList() { return {kLongSpeedList.data(), static_cast<int>(kLongSpeedList.size())}; }

SpeedList ShortSpeedList() { return {kShortSpeedList.data(), static_cast<int>(kShortSpeedList.size())}; }

}  // namespace n40
