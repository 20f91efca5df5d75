// The reduction of a calibration pass.
#include "engine/reduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

namespace {

// Counts are kept in 16 bits; a pass with more lines than that is reduced by sorting each column.
constexpr int kMaxCountedLines = 65535;

// The lines of a pass lie a whole line apart, too far apart for the hardware prefetcher to follow
// a tile down them; the line this many lines ahead is asked for while the current one is counted.
constexpr int kPrefetchLines = 8;

inline void PrefetchTileRow(const void* row, std::size_t bytes) {
#if defined(__GNUC__) || defined(__clang__)
    const char* p = static_cast<const char*>(row);
    __builtin_prefetch(p);
    __builtin_prefetch(p + bytes - 1);
#else
    (void)row;
    (void)bytes;
#endif
}

template <class Sample>
void ReduceBySorting(const Sample* data, std::size_t stride, int lines, int columns, const Trim& t,
                     std::uint16_t* out) {
    std::vector<Sample> column(static_cast<std::size_t>(lines));
    for (int c = 0; c < columns; ++c) {
        for (int y = 0; y < lines; ++y) column[y] = data[static_cast<std::size_t>(y) * stride + c];
        const std::uint32_t sum = SortedMiddleSum(column.data(), lines, t);
        out[c] = sizeof(Sample) == 1 ? Mean8(sum, t.count) : Mean16(sum, t.count);
    }
}

// One tile of 8-bit columns: a histogram per column, and the smallest and largest sample so that the
// walk through the histogram visits only the bins that can hold samples (calibration lines are close
// to one level, so that is a few bins instead of 256). The histogram comes in all zero and is left all
// zero. `kFixed` is the tile width when known at compile time (0: `n`), which lets the compiler unroll
// the counting and vectorise the smallest and largest; the widths worth comparing are compiled so.
template <int kFixed>
void ReduceTile8(const std::uint8_t* data, std::size_t stride, int lines, int n, const Trim& t,
                 std::uint16_t* histogram, std::uint8_t* lo, std::uint8_t* hi, std::uint16_t* out) {
    const int width = kFixed > 0 ? kFixed : n;
    std::fill(lo, lo + width, 0xFF);
    std::fill(hi, hi + width, 0);
    for (int y = 0; y < lines; ++y) {
        const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
        if (y + kPrefetchLines < lines) PrefetchTileRow(row + kPrefetchLines * stride, width);
        for (int c = 0; c < width; ++c) ++histogram[c * 256 + row[c]];
        for (int c = 0; c < width; ++c) {
            lo[c] = std::min(lo[c], row[c]);
            hi[c] = std::max(hi[c], row[c]);
        }
    }
    for (int c = 0; c < width; ++c) {
        std::uint16_t* h = histogram + c * 256;
        int skip = t.low;
        int take = t.count;
        std::uint32_t sum = 0;
        for (int v = lo[c]; v <= hi[c] && take > 0; ++v) {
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
        std::fill(h + lo[c], h + hi[c] + 1, 0);
        out[c] = Mean8(sum, t.count);
    }
}

// The counters of one 16-bit column. The first pass counts (and sums) the samples per high byte,
// which finds the bins holding the two cut points (sorted positions low and low + count); the second
// counts the low bytes of the samples in those two bins, which finds the cut values exactly. The
// middle sum is the sum of the smallest low + count samples minus that of the smallest low.
// The counts and sums come in all zero and are left all zero.
struct Column16 {
    std::uint16_t count[256];
    std::uint32_t sum[256];
};

struct Cut16 {
    int bin[2];                // the high byte holding cut k; bin[1] is -1 when both cuts share bin[0]
    int before[2];             // samples in bins below the cut bin
    std::uint32_t sumBefore[2];
    // Low-byte counts of the samples in bin[0] and bin[1]; the third collects every other sample
    // so that the second pass counts each sample once without a branch, and is never read.
    std::uint16_t lowCount[3][256];
};

template <int kFixed>
void ReduceTile16(const std::uint16_t* data, std::size_t stride, int lines, int n, const Trim& t,
                  Column16* columns, Cut16* cuts, std::uint16_t* lo, std::uint16_t* hi, std::uint16_t* out) {
    const int width = kFixed > 0 ? kFixed : n;
    std::fill(lo, lo + width, 0xFFFF);
    std::fill(hi, hi + width, 0);
    for (int y = 0; y < lines; ++y) {
        const std::uint16_t* row = data + static_cast<std::size_t>(y) * stride;
        if (y + kPrefetchLines < lines) PrefetchTileRow(row + kPrefetchLines * stride, width * 2);
        for (int c = 0; c < width; ++c) {
            const unsigned v = row[c];
            Column16& col = columns[c];
            ++col.count[v >> 8];
            col.sum[v >> 8] += v;
        }
        for (int c = 0; c < width; ++c) {
            lo[c] = std::min(lo[c], row[c]);
            hi[c] = std::max(hi[c], row[c]);
        }
    }
    const int positions[2] = {t.low, t.low + t.count};
    for (int c = 0; c < width; ++c) {
        Column16& col = columns[c];
        const int first = lo[c] >> 8;
        const int last = hi[c] >> 8;
        Cut16& cut = cuts[c];
        for (int k = 0; k < 2; ++k) {
            // The bin holding sorted position positions[k] - 1 (the last sample of the k smallest);
            // bins below the first one seen are empty.
            int seen = 0;
            std::uint32_t sum = 0;
            int bin = first;
            for (; bin < 255 && seen + col.count[bin] < positions[k]; ++bin) {
                seen += col.count[bin];
                sum += col.sum[bin];
            }
            cut.bin[k] = bin;
            cut.before[k] = seen;
            cut.sumBefore[k] = sum;
        }
        if (cut.bin[1] == cut.bin[0]) cut.bin[1] = -1;
        std::fill(col.count + first, col.count + last + 1, 0);
        std::fill(col.sum + first, col.sum + last + 1, 0);
        std::fill(&cut.lowCount[0][0], &cut.lowCount[0][0] + 2 * 256, 0);
    }
    for (int y = 0; y < lines; ++y) {
        const std::uint16_t* row = data + static_cast<std::size_t>(y) * stride;
        if (y + kPrefetchLines < lines) PrefetchTileRow(row + kPrefetchLines * stride, width * 2);
        for (int c = 0; c < width; ++c) {
            Cut16& cut = cuts[c];
            const unsigned v = row[c];
            const int high = static_cast<int>(v >> 8);
            // Without a branch: which bin a sample falls in is as unpredictable as the sample.
            const int which = 2 - 2 * static_cast<int>(high == cut.bin[0]) - static_cast<int>(high == cut.bin[1]);
            ++cut.lowCount[which][v & 0xFF];
        }
    }
    for (int c = 0; c < width; ++c) {
        const Cut16& cut = cuts[c];
        std::uint32_t smallest[2];
        for (int k = 0; k < 2; ++k) {
            const bool shared = k == 1 && cut.bin[1] < 0;
            const int bin = shared ? cut.bin[0] : cut.bin[k];
            const std::uint16_t* lowCount = cut.lowCount[shared ? 0 : k];
            int remaining = positions[k] - cut.before[k];
            std::uint32_t sum = cut.sumBefore[k];
            const std::uint32_t base = static_cast<std::uint32_t>(bin) << 8;
            for (int v = 0; v < 256 && remaining > 0; ++v) {
                const int used = std::min<int>(remaining, lowCount[v]);
                remaining -= used;
                sum += static_cast<std::uint32_t>(used) * (base + static_cast<std::uint32_t>(v));
            }
            smallest[k] = sum;
        }
        out[c] = Mean16(smallest[1] - smallest[0], t.count);
    }
}

// ---- 8-bit columns by counting levels ---------------------------------------------------------------
//
// Calibration lines are close to one level a column: the samples of a column span a few levels
// around its own. Sixteen columns at a time, a vector compare per level counts how many samples of
// each column lie at its smallest value plus k, for every k up to its largest: no memory is written
// per sample, so no count waits on the one before it, as a histogram's do. A tile of 64 columns is
// one cache line of each line; its lines are read once for the smallest and largest samples and then,
// from the level-2 cache, once for every eight levels of each group of sixteen columns.

using U8x16 = std::uint8_t __attribute__((vector_size(16)));

constexpr int kLevelTile = 64;
constexpr int kLevelLanes = 16;
static_assert(kLevelLanes == kReductionTile8, "a group of columns too wide to count goes to one histogram tile");
constexpr int kMaxLevels = 32;     // wider columns are counted in a histogram (a multiple of 8)
constexpr int kCounterLines = 255; // 8-bit counters: added into 16-bit ones every this many lines

U8x16 LoadLanes(const std::uint8_t* p) {
    U8x16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Adds to counts[k][lane] the samples of each of the 16 columns at `data` equal to lo[lane] + k,
// for k in [k0, k0 + N), over the lines [y0, y1) (at most 255 of them).
template <int N>
void CountLevels(const std::uint8_t* data, std::size_t stride, int y0, int y1, U8x16 lo, int k0,
                 std::uint16_t (*counts)[kLevelLanes]) {
    U8x16 c[N] = {};
    const U8x16 base = lo + static_cast<std::uint8_t>(k0);
    for (int y = y0; y < y1; ++y) {
        const U8x16 d = LoadLanes(data + static_cast<std::size_t>(y) * stride) - base;
        // A match is all ones: subtracting it counts one.
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) c[j] -= reinterpret_cast<U8x16>(d == static_cast<std::uint8_t>(j));
    }
    for (int j = 0; j < N; ++j)
        for (int lane = 0; lane < kLevelLanes; ++lane) counts[k0 + j][lane] += c[j][lane];
}

// The middle sum of one column from its counts per level lo + k.
std::uint32_t MiddleSumOfLevels(const std::uint16_t (*counts)[kLevelLanes], int lane, int levels, int lo,
                                const Trim& t) {
    int skip = t.low;
    int take = t.count;
    std::uint32_t sum = 0;
    for (int k = 0; k < levels && take > 0; ++k) {
        int n = counts[k][lane];
        const int s = std::min(skip, n);
        skip -= s;
        n -= s;
        const int used = std::min(take, n);
        take -= used;
        sum += static_cast<std::uint32_t>(used) * static_cast<std::uint32_t>(lo + k);
    }
    return sum;
}

}  // namespace

void ReduceColumnsInTiles(const std::uint8_t* data, std::size_t stride, int lines, int columns, double share,
                          bool lowDropIsW, int tileColumns, std::uint16_t* out) {
    Trim t;
    if (!PassTrim(data, out, lines, columns, share, lowDropIsW, &t)) return;
    if (lines > kMaxCountedLines) return ReduceBySorting(data, stride, lines, columns, t, out);
    const int tile = std::max(tileColumns, 1);
    std::vector<std::uint16_t> histogram(static_cast<std::size_t>(tile) * 256, 0);
    std::vector<std::uint8_t> lo(static_cast<std::size_t>(tile)), hi(static_cast<std::size_t>(tile));
    for (int c0 = 0; c0 < columns; c0 += tile) {
        const int n = std::min(tile, columns - c0);
        auto* tileOut = out + c0;
        const std::uint8_t* tileData = data + c0;
        switch (n) {
            case 8: ReduceTile8<8>(tileData, stride, lines, n, t, histogram.data(), lo.data(), hi.data(), tileOut); break;
            case 16: ReduceTile8<16>(tileData, stride, lines, n, t, histogram.data(), lo.data(), hi.data(), tileOut); break;
            case 32: ReduceTile8<32>(tileData, stride, lines, n, t, histogram.data(), lo.data(), hi.data(), tileOut); break;
            case 64: ReduceTile8<64>(tileData, stride, lines, n, t, histogram.data(), lo.data(), hi.data(), tileOut); break;
            default: ReduceTile8<0>(tileData, stride, lines, n, t, histogram.data(), lo.data(), hi.data(), tileOut); break;
        }
    }
}

void ReduceColumnsInTiles(const std::uint16_t* data, std::size_t stride, int lines, int columns, double share,
                          bool lowDropIsW, int tileColumns, std::uint16_t* out) {
    Trim t;
    if (!PassTrim(data, out, lines, columns, share, lowDropIsW, &t)) return;
    if (lines > kMaxCountedLines) return ReduceBySorting(data, stride, lines, columns, t, out);
    const int tile = std::max(tileColumns, 1);
    std::vector<Column16> counts(static_cast<std::size_t>(tile));
    std::vector<Cut16> cuts(static_cast<std::size_t>(tile));
    std::vector<std::uint16_t> lo(static_cast<std::size_t>(tile)), hi(static_cast<std::size_t>(tile));
    for (int c0 = 0; c0 < columns; c0 += tile) {
        const int n = std::min(tile, columns - c0);
        auto* tileOut = out + c0;
        const std::uint16_t* tileData = data + c0;
        Column16* k = counts.data();
        Cut16* u = cuts.data();
        switch (n) {
            case 4: ReduceTile16<4>(tileData, stride, lines, n, t, k, u, lo.data(), hi.data(), tileOut); break;
            case 8: ReduceTile16<8>(tileData, stride, lines, n, t, k, u, lo.data(), hi.data(), tileOut); break;
            case 16: ReduceTile16<16>(tileData, stride, lines, n, t, k, u, lo.data(), hi.data(), tileOut); break;
            case 32: ReduceTile16<32>(tileData, stride, lines, n, t, k, u, lo.data(), hi.data(), tileOut); break;
            default: ReduceTile16<0>(tileData, stride, lines, n, t, k, u, lo.data(), hi.data(), tileOut); break;
        }
    }
}

void ReduceColumns(const std::uint8_t* data, std::size_t stride, int lines, int columns, double share,
                   bool lowDropIsW, std::uint16_t* out) {
    Trim t;
    if (!PassTrim(data, out, lines, columns, share, lowDropIsW, &t)) return;
    if (lines > kMaxCountedLines) return ReduceBySorting(data, stride, lines, columns, t, out);
    std::vector<std::uint16_t> histogram(static_cast<std::size_t>(kLevelLanes) * 256, 0);
    std::uint8_t lo[kLevelLanes], hi[kLevelLanes];
    alignas(16) std::uint16_t counts[kMaxLevels][kLevelLanes];
    const int whole = columns / kLevelLanes * kLevelLanes;  // columns in whole groups of 16
    for (int c0 = 0; c0 < whole; c0 += kLevelTile) {
        const int groups = std::min(kLevelTile, whole - c0) / kLevelLanes;
        U8x16 low[kLevelTile / kLevelLanes], high[kLevelTile / kLevelLanes];
        for (int g = 0; g < groups; ++g) {
            low[g] = U8x16{} + 0xFF;
            high[g] = U8x16{};
        }
        if (groups == 4) {
            // A whole tile, its eight vectors in registers.
            U8x16 l0 = low[0], l1 = low[1], l2 = low[2], l3 = low[3], h0 = high[0], h1 = high[1], h2 = high[2], h3 = high[3];
            for (int y = 0; y < lines; ++y) {
                const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride + c0;
                if (y + kPrefetchLines < lines) PrefetchTileRow(row + kPrefetchLines * stride, kLevelTile);
                const U8x16 v0 = LoadLanes(row), v1 = LoadLanes(row + 16), v2 = LoadLanes(row + 32), v3 = LoadLanes(row + 48);
                l0 = v0 < l0 ? v0 : l0;
                l1 = v1 < l1 ? v1 : l1;
                l2 = v2 < l2 ? v2 : l2;
                l3 = v3 < l3 ? v3 : l3;
                h0 = v0 > h0 ? v0 : h0;
                h1 = v1 > h1 ? v1 : h1;
                h2 = v2 > h2 ? v2 : h2;
                h3 = v3 > h3 ? v3 : h3;
            }
            low[0] = l0, low[1] = l1, low[2] = l2, low[3] = l3;
            high[0] = h0, high[1] = h1, high[2] = h2, high[3] = h3;
        } else {
            for (int y = 0; y < lines; ++y) {
                const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride + c0;
                if (y + kPrefetchLines < lines) PrefetchTileRow(row + kPrefetchLines * stride, groups * kLevelLanes);
                for (int g = 0; g < groups; ++g) {
                    const U8x16 v = LoadLanes(row + g * kLevelLanes);
                    low[g] = v < low[g] ? v : low[g];
                    high[g] = v > high[g] ? v : high[g];
                }
            }
        }
        for (int g = 0; g < groups; ++g) {
            const int c = c0 + g * kLevelLanes;
            int levels = 0;
            for (int lane = 0; lane < kLevelLanes; ++lane) levels = std::max(levels, high[g][lane] - low[g][lane] + 1);
            if (levels > kMaxLevels) {
                ReduceTile8<kLevelLanes>(data + c, stride, lines, kLevelLanes, t, histogram.data(), lo, hi, out + c);
                continue;
            }
            std::memset(counts, 0, sizeof counts);
            for (int y0 = 0; y0 < lines; y0 += kCounterLines) {
                const int y1 = std::min(lines, y0 + kCounterLines);
                // Eight levels a run through the lines, four for a last few.
                int k0 = 0;
                for (; levels - k0 > 4; k0 += 8) CountLevels<8>(data + c, stride, y0, y1, low[g], k0, counts);
                if (k0 < levels) CountLevels<4>(data + c, stride, y0, y1, low[g], k0, counts);
            }
            for (int lane = 0; lane < kLevelLanes; ++lane)
                out[c + lane] = Mean8(MiddleSumOfLevels(counts, lane, levels, low[g][lane], t), t.count);
        }
    }
    // The last few columns, fewer than 16, in a histogram.
    if (whole < columns) {
        ReduceTile8<0>(data + whole, stride, lines, columns - whole, t, histogram.data(), lo, hi, out + whole);
    }
}

void ReduceColumns(const std::uint16_t* data, std::size_t stride, int lines, int columns, double share,
                   bool lowDropIsW, std::uint16_t* out) {
    ReduceColumnsInTiles(data, stride, lines, columns, share, lowDropIsW, kReductionTile16, out);
}

}  // namespace n40
