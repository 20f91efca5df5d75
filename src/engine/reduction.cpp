// The reduction of a calibration pass.
#include "engine/reduction.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace n40 {

namespace {

struct Trim {
    int w = 0;
    int low = 0;
    int count = 0;  // samples averaged
};

Trim MakeTrim(int lines, double share, int lowDrop) {
    Trim t;
    if (lines <= 0) return t;
    t.w = static_cast<int>(std::floor(share * lines));
    t.low = lowDrop;
    t.count = lines - t.w - lowDrop;
    if (t.count < 0) t.count = 0;
    return t;
}

std::uint16_t Mean8(std::uint32_t sum, int count) {
    return count > 0 ? static_cast<std::uint16_t>(sum * 256u / static_cast<std::uint32_t>(count)) : 0;
}

std::uint16_t Mean16(std::uint32_t sum, int count) {
    return count > 0 ? static_cast<std::uint16_t>(sum / static_cast<std::uint32_t>(count)) : 0;
}

int LowDropFor(int lines, double share, bool lowDropIsW) {
    const int w = lines > 0 ? static_cast<int>(std::floor(share * lines)) : 0;
    return lowDropIsW ? w : 2 * w;
}

// The sum of the samples at sorted positions low .. low + count - 1, by partial selection.
std::uint32_t MiddleSum(std::uint16_t* values, int lines, const Trim& t) {
    if (t.count <= 0) return 0;
    std::uint16_t* begin = values;
    std::uint16_t* end = values + lines;
    std::uint16_t* first = begin + t.low;
    std::uint16_t* last = first + t.count;
    if (t.low > 0) std::nth_element(begin, first, end);
    if (last < end) std::nth_element(first, last, end);
    std::uint32_t sum = 0;
    for (std::uint16_t* p = first; p < last; ++p) sum += *p;
    return sum;
}

}  // namespace

int TrimCount(int lines, double share) { return MakeTrim(lines, share, LowDropFor(lines, share, false)).count; }

std::uint16_t AverageColumn(const std::uint8_t* samples, int lines, double share, int lowDrop) {
    const Trim t = MakeTrim(lines, share, lowDrop);
    if (!samples || t.count <= 0) return 0;
    std::vector<std::uint8_t> sorted(samples, samples + lines);
    std::sort(sorted.begin(), sorted.end());
    std::uint32_t sum = 0;
    for (int i = t.low; i < t.low + t.count; ++i) sum += sorted[i];
    return Mean8(sum, t.count);
}

std::uint16_t AverageColumn(const std::uint16_t* samples, int lines, double share, int lowDrop) {
    const Trim t = MakeTrim(lines, share, lowDrop);
    if (!samples || t.count <= 0) return 0;
    std::vector<std::uint16_t> sorted(samples, samples + lines);
    std::sort(sorted.begin(), sorted.end());
    std::uint32_t sum = 0;
    for (int i = t.low; i < t.low + t.count; ++i) sum += sorted[i];
    return Mean16(sum, t.count);
}

void ReduceColumns(const std::uint8_t* data, std::size_t stride, int lines, int columns, double share,
                   bool lowDropIsW, std::uint16_t* out) {
    if (!data || !out || columns <= 0) return;
    const Trim t = MakeTrim(lines, share, LowDropFor(lines, share, lowDropIsW));
    if (t.count <= 0) {
        std::fill(out, out + columns, 0);
        return;
    }
    // Counting instead of sorting: a histogram per column, a tile of columns at a time so that the
    // histograms stay in cache while the lines stream past.
    constexpr int kTile = 256;
    std::vector<std::uint16_t> histogram(static_cast<std::size_t>(kTile) * 256);
    for (int c0 = 0; c0 < columns; c0 += kTile) {
        const int n = std::min(kTile, columns - c0);
        std::fill(histogram.begin(), histogram.begin() + static_cast<std::size_t>(n) * 256, 0);
        for (int y = 0; y < lines; ++y) {
            const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride + c0;
            for (int c = 0; c < n; ++c) ++histogram[static_cast<std::size_t>(c) * 256 + row[c]];
        }
        for (int c = 0; c < n; ++c) {
            const std::uint16_t* h = &histogram[static_cast<std::size_t>(c) * 256];
            int skip = t.low;
            int take = t.count;
            std::uint32_t sum = 0;
            for (int v = 0; v < 256 && take > 0; ++v) {
                int k = h[v];
                if (skip > 0) {
                    const int s = std::min(skip, k);
                    skip -= s;
                    k -= s;
                }
                const int used = std::min(take, k);
                take -= used;
                sum += static_cast<std::uint32_t>(used) * static_cast<std::uint32_t>(v);
            }
            out[c0 + c] = Mean8(sum, t.count);
        }
    }
}

void ReduceColumns(const std::uint16_t* data, std::size_t stride, int lines, int columns, double share,
                   bool lowDropIsW, std::uint16_t* out) {
    if (!data || !out || columns <= 0) return;
    const Trim t = MakeTrim(lines, share, LowDropFor(lines, share, lowDropIsW));
    if (t.count <= 0) {
        std::fill(out, out + columns, 0);
        return;
    }
    // Gather a tile of columns (a contiguous run of each line), then select per column.
    constexpr int kTile = 64;
    std::vector<std::uint16_t> gathered(static_cast<std::size_t>(kTile) * static_cast<std::size_t>(lines));
    for (int c0 = 0; c0 < columns; c0 += kTile) {
        const int n = std::min(kTile, columns - c0);
        for (int y = 0; y < lines; ++y) {
            const std::uint16_t* row = data + static_cast<std::size_t>(y) * stride + c0;
            for (int c = 0; c < n; ++c) gathered[static_cast<std::size_t>(c) * lines + y] = row[c];
        }
        for (int c = 0; c < n; ++c) {
            out[c0 + c] = Mean16(MiddleSum(&gathered[static_cast<std::size_t>(c) * lines], lines, t), t.count);
        }
    }
}

}  // namespace n40
