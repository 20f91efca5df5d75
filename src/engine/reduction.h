// The reduction of a calibration pass: per pixel column and channel, the trimmed mean of its samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace n40 {

// w = floor(f x L): the highest w and the lowest `lowDrop` (2w, or w for "Business Card") samples are
// left out. Returns the number of samples averaged (0 when none is left).
int TrimCount(int lines, double share);

// The trimmed mean of one column as the calibration defines it: sort ascending, sum the samples at
// sorted indices lowDrop .. L - w - 1, and divide by their count. 8-bit samples give
// floor(sum x 256 / count), 16-bit ones floor(sum / count). 0 when no sample is left.
std::uint16_t AverageColumn(const std::uint8_t* samples, int lines, double share, int lowDrop);
std::uint16_t AverageColumn(const std::uint16_t* samples, int lines, double share, int lowDrop);

// A pass's whole line buffer: `lines` lines of `columns` samples each (pixels x channels, interleaved
// per pixel), `stride` samples apart. Writes the value of column c to out[c]. The results are exactly
// AverageColumn's; counting replaces the sort. 8-bit columns are counted level by level, 16 columns at
// a time in vector registers, where they span at most 32 levels (calibration lines are close to one
// level a column), and in a histogram otherwise; 16-bit columns by a selection that counts high bytes
// and then the low bytes of the two bins that hold the cut points.
void ReduceColumns(const std::uint8_t* data, std::size_t stride, int lines, int columns, double share,
                   bool lowDropIsW, std::uint16_t* out);
void ReduceColumns(const std::uint16_t* data, std::size_t stride, int lines, int columns, double share,
                   bool lowDropIsW, std::uint16_t* out);

// The counters of a tile of columns stay in the level-1 data cache while the lines stream past; these
// widths keep them well inside 32 KB (8-bit histograms: 256 two-byte counts a column, 8 KB; 16-bit:
// 1.5 KB a column in either pass, 12 KB), leaving room for the lines themselves. The 8-bit width is
// that of the groups of columns that ReduceColumns counts level by level.
inline constexpr int kReductionTile8 = 16;
inline constexpr int kReductionTile16 = 8;

// Every column in histograms (8-bit) or the selection (16-bit), `tileColumns` columns counted at a
// time (values below 1 count as 1). Every tile width gives exactly the same values as ReduceColumns;
// the 8-bit form is its fallback for wide columns and the reference it is checked against.
void ReduceColumnsInTiles(const std::uint8_t* data, std::size_t stride, int lines, int columns, double share,
                          bool lowDropIsW, int tileColumns, std::uint16_t* out);
void ReduceColumnsInTiles(const std::uint16_t* data, std::size_t stride, int lines, int columns, double share,
                          bool lowDropIsW, int tileColumns, std::uint16_t* out);

}  // namespace n40
