// The reduction of calibration passes: the trimmed mean, and the counting reduction that must give
// exactly the same values.
#include <algorithm>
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

TEST(Reduction, CalibrationSizedPassesGiveTheSortedValuesForNarrowAndWideColumns) {
    // Passes as calibrations read them: hundreds of columns, more lines than an 8-bit counter holds,
    // each column about a level of its own with a spread from one level to the whole range (the
    // counting of levels takes up to 32 of them, wider columns go to a histogram), clipped at 0 and 255.
    std::mt19937 random(17);
    for (int trial = 0; trial < 8; ++trial) {
        const int lines = trial % 2 ? 960 : 511;
        const int columns = 200 + trial * 13;
        std::vector<int> level(columns), spread(columns);
        for (int c = 0; c < columns; ++c) {
            level[c] = static_cast<int>(random() % 256);
            const int widths[] = {1, 2, 5, 8, 9, 12, 13, 16, 17, 31, 32, 33, 100, 256};
            spread[c] = widths[(c / (trial + 1) + trial) % 14];
        }
        std::vector<std::uint8_t> d8(static_cast<std::size_t>(columns) * lines);
        for (int y = 0; y < lines; ++y) {
            for (int c = 0; c < columns; ++c) {
                const int v = level[c] + static_cast<int>(random() % spread[c]) - spread[c] / 2;
                d8[static_cast<std::size_t>(y) * columns + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
        std::vector<std::uint16_t> out(columns);
        ReduceColumns(d8.data(), columns, lines, columns, 0.15, trial % 3 == 0, out.data());
        const int w = static_cast<int>(0.15 * lines);
        const int low = trial % 3 == 0 ? w : 2 * w;
        for (int c = 0; c < columns; ++c) {
            std::vector<std::uint8_t> col;
            for (int y = 0; y < lines; ++y) col.push_back(d8[static_cast<std::size_t>(y) * columns + c]);
            ASSERT_EQ(out[c], AverageColumn(col.data(), lines, 0.15, low)) << "trial " << trial << ", column " << c;
        }
    }
}

TEST(Reduction, EveryTileWidthGivesTheSameValues) {
    // Widths the counting is compiled for, others, and ones wider than the pass; columns that leave a
    // partial last tile; levels from narrow noise to the whole range.
    std::mt19937 random(11);
    for (int trial = 0; trial < 12; ++trial) {
        const int lines = 5 + static_cast<int>(random() % 300);
        const int columns = 1 + static_cast<int>(random() % 150);
        const unsigned spread = trial % 3 == 0 ? 5 : trial % 3 == 1 ? 700 : 65536;
        const std::size_t stride = static_cast<std::size_t>(columns) + trial % 4;  // lines may be padded
        std::vector<std::uint16_t> d16(stride * lines);
        for (auto& v : d16) v = static_cast<std::uint16_t>(30000 + random() % spread);
        std::vector<std::uint8_t> d8(d16.size());
        for (std::size_t i = 0; i < d16.size(); ++i) d8[i] = static_cast<std::uint8_t>(d16[i] >> (trial % 2 ? 0 : 4));
        const bool lowDropIsW = trial % 2 == 0;
        std::vector<std::uint16_t> want8(columns), want16(columns), got(columns);
        ReduceColumns(d8.data(), stride, lines, columns, 0.15, lowDropIsW, want8.data());
        ReduceColumns(d16.data(), stride, lines, columns, 0.15, lowDropIsW, want16.data());
        for (int tile : {0, 1, 3, 4, 8, 16, 32, 64, 100, 200}) {
            ReduceColumnsInTiles(d8.data(), stride, lines, columns, 0.15, lowDropIsW, tile, got.data());
            ASSERT_EQ(got, want8) << "8-bit, trial " << trial << ", tile " << tile;
            ReduceColumnsInTiles(d16.data(), stride, lines, columns, 0.15, lowDropIsW, tile, got.data());
            ASSERT_EQ(got, want16) << "16-bit, trial " << trial << ", tile " << tile;
        }
    }
}

TEST(Reduction, PassLongerThanTheCountersHoldStillGivesTheSortedValues) {
    // 70000 lines of one level, and one column that alternates: a 16-bit count of them would wrap.
    constexpr int kLines = 70000;
    std::vector<std::uint8_t> d8(2 * kLines);
    std::vector<std::uint16_t> d16(2 * kLines);
    for (int y = 0; y < kLines; ++y) {
        d8[2 * y] = 100;
        d8[2 * y + 1] = static_cast<std::uint8_t>(y % 2 ? 50 : 150);
        d16[2 * y] = 40000;
        d16[2 * y + 1] = static_cast<std::uint16_t>(y % 2 ? 1000 : 3000);
    }
    std::vector<std::uint16_t> out(2);
    ReduceColumns(d8.data(), 2, kLines, 2, 0.1, false, out.data());
    EXPECT_EQ(out[0], 100 * 256);
    // Sorted: 35000 x 50 then 35000 x 150; the lowest 14000 and highest 7000 are left out.
    const std::uint32_t kept = kLines - 3 * 7000;
    EXPECT_EQ(out[1], ((35000u - 14000u) * 50u + (kept - 21000u) * 150u) * 256u / kept);
    ReduceColumns(d16.data(), 2, kLines, 2, 0.1, false, out.data());
    EXPECT_EQ(out[0], 40000);
    EXPECT_EQ(out[1], ((35000u - 14000u) * 1000u + (kept - 21000u) * 3000u) / kept);
}

}  // namespace
}  // namespace n40
