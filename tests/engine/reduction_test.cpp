// The reduction of calibration passes: the trimmed mean, and the counting reduction that must give
// exactly the same values.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/reduction.h"

namespace n40 {
namespace {

TEST(Reduction, TrimmedMeanLeavesOutTheLowestAndHighestSamples) {
    // L = 20, f = 0.15: w = 3; the lowest 6 and the highest 3 are left out, 11 averaged.
    std::vector<std::uint8_t> s(20);
    for (int i = 0; i < 20; ++i) s[i] = static_cast<std::uint8_t>(19 - i);  // 19 .. 0, unsorted
    EXPECT_EQ(TrimCount(20, 0.15), 11);
    // Sorted 0..19, indices 6..16 average to 11.
    EXPECT_EQ(AverageColumn(s.data(), 20, 0.15, 6), 11 * 256);
    // "Business Card" leaves out 3 and 3: indices 3..16, 14 samples, mean 9.5.
    EXPECT_EQ(AverageColumn(s.data(), 20, 0.15, 3), 9 * 256 + 128);
    // L = 140, f = 0.1: w = 14, 98 samples.
    EXPECT_EQ(TrimCount(140, 0.1), 98);
    // All samples v give 256 v; 16-bit samples are not scaled.
    const std::vector<std::uint8_t> flat(50, 200);
    EXPECT_EQ(AverageColumn(flat.data(), 50, 0.15, 14), 51200);
    const std::vector<std::uint16_t> flat16(50, 40000);
    EXPECT_EQ(AverageColumn(flat16.data(), 50, 0.15, 14), 40000);
    // Nothing left to average.
    EXPECT_EQ(AverageColumn(flat.data(), 0, 0.15, 0), 0);
    EXPECT_EQ(AverageColumn(flat.data(), 2, 0.15, 5), 0);
}

TEST(Reduction, CountingGivesExactlyTheSortedValues) {
    std::mt19937 random(3);
    for (int trial = 0; trial < 120; ++trial) {
        const int lines = 1 + static_cast<int>(random() % 200);
        const int columns = 1 + static_cast<int>(random() % 70);
        const double share = trial % 2 ? 0.15 : 0.1;
        const bool lowDropIsW = trial % 3 == 0;
        const unsigned spread = trial % 4 == 0 ? 3 : trial % 4 == 1 ? 300 : 65535;
        std::vector<std::uint16_t> d16(static_cast<std::size_t>(columns) * lines);
        for (auto& v : d16) v = static_cast<std::uint16_t>(20000 + random() % spread);
        std::vector<std::uint8_t> d8(d16.size());
        for (std::size_t i = 0; i < d16.size(); ++i) d8[i] = static_cast<std::uint8_t>(d16[i]);

        std::vector<std::uint16_t> out16(columns), out8(columns);
        ReduceColumns(d16.data(), columns, lines, columns, share, lowDropIsW, out16.data());
        ReduceColumns(d8.data(), columns, lines, columns, share, lowDropIsW, out8.data());
        const int w = static_cast<int>(share * lines);
        const int low = lowDropIsW ? w : 2 * w;
        for (int c = 0; c < columns; ++c) {
            std::vector<std::uint16_t> col16;
            std::vector<std::uint8_t> col8;
            for (int y = 0; y < lines; ++y) {
                col16.push_back(d16[static_cast<std::size_t>(y) * columns + c]);
                col8.push_back(d8[static_cast<std::size_t>(y) * columns + c]);
            }
            ASSERT_EQ(out16[c], AverageColumn(col16.data(), lines, share, low)) << "trial " << trial;
            ASSERT_EQ(out8[c], AverageColumn(col8.data(), lines, share, low)) << "trial " << trial;
        }
    }
}

}  // namespace
}  // namespace n40
