// PNG row filters of norvex40-scan, 16 samples at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace n40::scantool {

// How the PNG writer filters its rows.
enum class PngFilters {
    // Per row the filter whose output has the smallest sum of magnitudes (libpng's own heuristic) over
    // Sub, Up and Paeth, the filters it picks on scanned pages (None and Average rarely win); the first
    // row takes Sub. About 5 % smaller files than Up alone on a noisy colour page.
    kAdaptive,
    // Up on every row after the first (Sub): the cheapest choice, for comparison.
    kUp,
};

// Filters one row of n bytes into out (the filter type byte first, then n bytes). `above` is the row
// before it unfiltered, null for the first row; bpp the bytes per pixel. Bit-packed rows compress best
// unfiltered (libpng's choice too) and get None. `scratch` holds 2 x n bytes.
void FilterPngRow(PngFilters filters, const std::uint8_t* row, const std::uint8_t* above, std::size_t n, int bpp,
                  bool bitPacked, std::uint8_t* out, std::uint8_t* scratch);

}  // namespace n40::scantool
