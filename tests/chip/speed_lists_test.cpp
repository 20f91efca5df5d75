// The built-in speed lists: length, end points, anchor speeds and a smooth, strictly rising shape.
#include <gtest/gtest.h>

#include <vector>

#include "chip/motor.h"

namespace n40 {
namespace {

// Table-driven check of the two built-in speed lists. Each row names a function that yields a list
// and holds what that list must contain: exact speeds from index 0 on, exact speeds at chosen
// indexes, and bounds for the step between neighbours. The test walks the rows, checks a list's
// count and pointer first, then its values and steps.
struct ListCase {
    const char* name;
    SpeedList (*list)();
    int count;
    std::vector<float> firstValues;
    std::vector<std::pair<int, float>> samples;
    // Both bounds are inclusive; a minimum above zero is what makes a list strictly rising.
    float minStep;
    float maxStep;
};

const ListCase kListCases[] = {
    {"long", LongSpeedList, 1000,
     {15, 31, 46, 67, 83, 103, 123, 144, 164, 185, 206, 226},
     {{0, 15}, {50, 992}, {100, 1890}, {150, 2704}, {200, 3439}, {300, 4706}, {400, 5745}, {500, 6595},
      {600, 7290}, {700, 7860}, {800, 8326}, {900, 8708}, {999, 9019}},
     2, 21},
    {"short", ShortSpeedList, 510,
     {5, 23, 41, 60, 78, 96, 115, 132, 150, 168, 187, 205},
     {{0, 5}, {50, 831}, {100, 1178}, {150, 1397}, {200, 1560}, {300, 1797}, {400, 1963}, {500, 2086},
      {509, 2096}},
     1, 26},
};

TEST(SpeedLists, MatchTheirAnchorsAndRiseWithinTheStepBounds) {
    for (const ListCase& c : kListCases) {
        SCOPED_TRACE(c.name);
        const SpeedList list = c.list();
        // A wrong count or a null pointer ends the whole test here, because the reads below index
        // by both.
        ASSERT_EQ(list.count, c.count);
        ASSERT_NE(list.speeds, nullptr);
        for (std::size_t i = 0; i < c.firstValues.size(); ++i) EXPECT_EQ(list.speeds[i], c.firstValues[i]) << i;
        for (const auto& [index, speed] : c.samples) EXPECT_EQ(list.speeds[index], speed) << index;
        for (int i = 1; i < list.count; ++i) {
            const float step = list.speeds[i] - list.speeds[i - 1];
            EXPECT_GE(step, c.minStep) << i;
            EXPECT_LE(step, c.maxStep) << i;
        }
    }
}

}  // namespace
}  // namespace n40
