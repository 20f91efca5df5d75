/*
 * Finds the profile's extremes first, then walks it for the first step across their midpoint and
 * interpolates there.
 */
#include "support/edge.h"

#include <algorithm>

namespace n40::test {

std::optional<double> Edge(const std::vector<double>& p, bool falling) {
    if (p.size() < 2) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
    if (*hi - *lo < 20) return std::nullopt;
    const double mid = (*hi + *lo) / 2;
    for (std::size_t i = 1; i < p.size(); ++i) {
        const bool crosses = falling ? (p[i - 1] > mid && p[i] <= mid) : (p[i - 1] < mid && p[i] >= mid);
        // Falling from 200 at index 3 to 50 at 4, mid 125: 3 + 75/150 = 3.5.
        if (crosses) return static_cast<double>(i - 1) + (p[i - 1] - mid) / (p[i - 1] - p[i]);
    }
    return std::nullopt;
}

}  // namespace n40::test
