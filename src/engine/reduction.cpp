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

}  // namespace

int TrimCount(int lines, double share) { return MakeTrim(lines, share, LowDropFor(lines, share, false)).count; }

namespace {

template <class Sample>
std::uint32_t SortedMiddleSum(const Sample* samples, int lines, const Trim& t) {
    std::vector<Sample> sorted(samples, samples + lines);
    std::sort(sorted.begin(), sorted.end());
    std::uint32_t sum = 0;
    for (int i = t.low; i < t.low + t.count; ++i) sum += sorted[i];
    return sum;
}

// The trim of a whole pass; false (and every output 0) when the arguments leave nothing to average.
bool PassTrim(const void* data, std::uint16_t* out, int lines, int columns, double share, bool lowDropIsW,
              Trim* t) {
    if (!data || !out || columns <= 0) return false;
    *t = MakeTrim(lines, share, LowDropFor(lines, share, lowDropIsW));
    if (t->count > 0) return true;
    std::fill(out, out + columns, 0);
    return false;
}

}  // namespace

std::uint16_t AverageColumn(const std::uint8_t* samples, int lines, double share, int lowDrop) {
    const Trim t = MakeTrim(lines, share, lowDrop);
    if (!samples || t.count <= 0) return 0;
    return Mean8(SortedMiddleSum(samples, lines, t), t.count);
}

std::uint16_t AverageColumn(const std::uint16_t* samples, int lines, double share, int lowDrop) {
    const Trim t = MakeTrim(lines, share, lowDrop);
    if (!samples || t.count <= 0) return 0;
    return Mean16(SortedMiddleSum(samples, lines, t), t.count);
}

void ReduceColumns(const std::uint8_t* data, std::size_t stride, int lines, int columns, double share,
                   bool lowDropIsW, std::uint16_t* out) {
    Trim t;
    if (!PassTrim(data, out, lines, columns, share, lowDropIsW, &t)) return;
    // Counting instead of sorting: a histogram per column, a tile of columns at a time so that the
    // histograms stay in cache while the lines stream past.
    constexpr int kTile = 64;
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
    Trim t;
    if (!PassTrim(data, out, lines, columns, share, lowDropIsW, &t)) return;
    // Counting instead of sorting, in two passes over a tile of columns: the first counts (and sums)
    // the samples per high byte, which finds the bins holding the two cut points (sorted positions
    // low and low + count); the second counts the low bytes of the samples in those two bins, which
    // finds the cut values exactly. The middle sum is the sum of the smallest low + count samples
    // minus that of the smallest low.
    constexpr int kTile = 32;
    struct Column {
        std::uint16_t count[256];
        std::uint32_t sum[256];
        std::uint16_t lowCount[2][256];
        int bin[2];
        int before[2];            // samples in bins below the cut bin
        std::uint32_t sumBefore[2];
    };
    std::vector<Column> tile(kTile);
    const int cuts[2] = {t.low, t.low + t.count};
    for (int c0 = 0; c0 < columns; c0 += kTile) {
        const int n = std::min(kTile, columns - c0);
        for (int c = 0; c < n; ++c) {
            std::fill(std::begin(tile[c].count), std::end(tile[c].count), 0);
            std::fill(std::begin(tile[c].sum), std::end(tile[c].sum), 0);
            std::fill(&tile[c].lowCount[0][0], &tile[c].lowCount[0][0] + 512, 0);
        }
        for (int y = 0; y < lines; ++y) {
            const std::uint16_t* row = data + static_cast<std::size_t>(y) * stride + c0;
            for (int c = 0; c < n; ++c) {
                const unsigned v = row[c];
                ++tile[c].count[v >> 8];
                tile[c].sum[v >> 8] += v;
            }
        }
        for (int c = 0; c < n; ++c) {
            Column& col = tile[c];
            for (int k = 0; k < 2; ++k) {
                int seen = 0;
                std::uint32_t sum = 0;
                int bin = 0;
                // The bin holding sorted position cuts[k] - 1 (the last sample of the k smallest).
                for (; bin < 255 && seen + col.count[bin] < cuts[k]; ++bin) {
                    seen += col.count[bin];
                    sum += col.sum[bin];
                }
                col.bin[k] = bin;
                col.before[k] = seen;
                col.sumBefore[k] = sum;
            }
        }
        for (int y = 0; y < lines; ++y) {
            const std::uint16_t* row = data + static_cast<std::size_t>(y) * stride + c0;
            for (int c = 0; c < n; ++c) {
                Column& col = tile[c];
                const unsigned v = row[c];
                const int high = static_cast<int>(v >> 8);
                col.lowCount[0][v & 0xFF] += high == col.bin[0];
                col.lowCount[1][v & 0xFF] += high == col.bin[1];
            }
        }
        for (int c = 0; c < n; ++c) {
            const Column& col = tile[c];
            std::uint32_t smallest[2];
            for (int k = 0; k < 2; ++k) {
                int remaining = cuts[k] - col.before[k];
                std::uint32_t sum = col.sumBefore[k];
                const std::uint32_t base = static_cast<std::uint32_t>(col.bin[k]) << 8;
                for (int v = 0; v < 256 && remaining > 0; ++v) {
                    const int used = std::min<int>(remaining, col.lowCount[k][v]);
                    remaining -= used;
                    sum += static_cast<std::uint32_t>(used) * (base + static_cast<std::uint32_t>(v));
                }
                smallest[k] = sum;
            }
            out[c0 + c] = Mean16(smallest[1] - smallest[0], t.count);
        }
    }
}

}  // namespace n40
