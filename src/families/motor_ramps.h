// Acceleration ramps of the families' motor moves, in pulses per second, ascending. The wide and
// short ramps belong to CMotorDriver (chip/motor.h), whose MoveWide and Move use them.
#pragma once

#include <array>
#include <cstddef>

namespace n40 {

// The move of the RX410 family (step type 2).
inline constexpr std::array<float, 160> kRX410Ramp = {
    15,   31,   46,   67,   83,   103,  123,  144,  164,  185,  206,  226,  247,  266,  287,  307,
    328,  348,  368,  389,  409,  428,  448,  468,  488,  508,  528,  547,  567,  587,  607,  627,
    646,  666,  685,  704,  723,  743,  762,  782,  801,  820,  839,  858,  877,  897,  916,  935,
    954,  973,  992,  1010, 1029, 1048, 1067, 1085, 1104, 1123, 1142, 1161, 1179, 1198, 1216, 1235,
    1253, 1271, 1289, 1307, 1326, 1344, 1362, 1380, 1399, 1417, 1435, 1452, 1470, 1488, 1506, 1524,
    1542, 1560, 1577, 1595, 1612, 1630, 1647, 1666, 1683, 1700, 1718, 1735, 1752, 1771, 1788, 1805,
    1821, 1839, 1857, 1873, 1890, 1907, 1924, 1942, 1959, 1975, 1992, 2009, 2026, 2043, 2059, 2076,
    2093, 2110, 2126, 2142, 2160, 2176, 2192, 2209, 2226, 2242, 2258, 2275, 2291, 2307, 2323, 2340,
    2355, 2371, 2388, 2404, 2420, 2436, 2452, 2468, 2484, 2500, 2515, 2532, 2547, 2563, 2579, 2594,
    2610, 2626, 2641, 2657, 2672, 2687, 2704, 2719, 2734, 2750, 2765, 2780, 2796, 2811, 2827, 2841,
};
inline constexpr int kRX410RampStepType = 2;

namespace detail {
template <std::size_t N>
constexpr std::array<float, N> EvenRamp(float first, float step) {
    std::array<float, N> ramp{};
    for (std::size_t i = 0; i < N; ++i) ramp[i] = first + step * static_cast<float>(i);
    return ramp;
}
}  // namespace detail

// The move of the Norvex40 and RX720P families (step type 2): 10 + 40 i.
inline constexpr std::array<float, 46> kLongRamp = detail::EvenRamp<46>(10, 40);
inline constexpr int kLongRampStepType = 2;

// The feed-in move of the Norvex40 and RX720P families (step type 4): 105 + 30 i.
inline constexpr std::array<float, 8> kFeedInRamp = detail::EvenRamp<8>(105, 30);
inline constexpr int kFeedInRampStepType = 4;

static_assert(kRX410Ramp.front() == 15 && kRX410Ramp.back() == 2841);
static_assert(kLongRamp.back() == 1810 && kFeedInRamp.back() == 315);

}  // namespace n40
