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
            const int which = high == cut.bin[0] ? 0 : high == cut.bin[1] ? 1 : 2;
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
    ReduceColumnsInTiles(data, stride, lines, columns, share, lowDropIsW, kReductionTile8, out);
}

void ReduceColumns(const std::uint16_t* data, std::size_t stride, int lines, int columns, double share,
                   bool lowDropIsW, std::uint16_t* out) {
    ReduceColumnsInTiles(data, stride, lines, columns, share, lowDropIsW, kReductionTile16, out);
}

}  // namespace n40
