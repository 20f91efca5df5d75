// PNG row filters: Sub, Up and Paeth with the sums that choose among them, 16 samples a step in the
// compiler's vector types (SSE2 or NEON), the row's first pixel and last few samples one at a time.
#include "png_filters.h"

#include <cstring>

namespace n40::scantool {
namespace {

using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));

U8x16 Load(const std::uint8_t* p) {
    U8x16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void Store(std::uint8_t* p, U8x16 v) { std::memcpy(p, &v, sizeof v); }

int PaethOf(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

U8x16 AbsDiff(U8x16 x, U8x16 y) { return x > y ? x - y : y - x; }

// The predictor of 16 samples from their left (a), upper (b) and upper-left (c) neighbours, in bytes:
// |p - a| = |b - c| and |p - b| = |a - c|; |p - c| = |(a - c) + (b - c)| is their sum when both
// differences have the same sign (saturated at 255, which decides every comparison as the true sum
// would) and the difference of the two otherwise.
U8x16 Paeth(U8x16 a, U8x16 b, U8x16 c) {
    const U8x16 pa = AbsDiff(b, c), pb = AbsDiff(a, c);
    const U8x16 sum = pa + pb;
    const U8x16 saturated = sum < pa ? U8x16{} - 1 : sum;
    const U8x16 pc = (b >= c) == (a >= c) ? saturated : AbsDiff(pa, pb);
    return ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
}

// |v| of the residuals read as signed bytes (0..128): the smaller of v and 256 - v. Two neighbours
// added: at most 256 a lane.
U16x8 Magnitudes(U8x16 v) {
    const U8x16 negated = U8x16{} - v;
    const U16x8 m = reinterpret_cast<U16x8>(negated < v ? negated : v);
    return (m & 0xFF) + (m >> 8);
}

unsigned Magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

std::uint64_t Total(U16x8 sums) {
    std::uint64_t total = 0;
    for (int k = 0; k < 8; ++k) total += sums[k];
    return total;
}

void FilterSub(const std::uint8_t* row, std::size_t n, std::size_t bpp, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i < bpp && i < n; ++i) out[i] = row[i];
    for (; i + 16 <= n; i += 16) Store(out + i, Load(row + i) - Load(row + i - bpp));
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
}

void FilterUp(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) Store(out + i, Load(row + i) - Load(above + i));
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
}

// The sums of magnitudes of the three filters' outputs.
struct Sums {
    std::uint64_t sub = 0, up = 0, paeth = 0;
};

// Sub, Up and Paeth of the row into sub, up and paeth, with their sums.
Sums FilterAll(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t bpp, std::uint8_t* sub,
               std::uint8_t* up, std::uint8_t* paeth) {
    Sums s;
    std::size_t i = 0;
    auto one = [&](std::size_t k, int a, int c) {
        const int b = above[k];
        sub[k] = static_cast<std::uint8_t>(row[k] - a);
        up[k] = static_cast<std::uint8_t>(row[k] - b);
        paeth[k] = static_cast<std::uint8_t>(row[k] - PaethOf(a, b, c));
        s.sub += Magnitude(sub[k]);
        s.up += Magnitude(up[k]);
        s.paeth += Magnitude(paeth[k]);
    };
    for (; i < bpp && i < n; ++i) one(i, 0, 0);
    // 16-bit sums take at most 256 a step: 255 steps before they are added up.
    while (i + 16 <= n) {
        U16x8 sumSub{}, sumUp{}, sumPaeth{};
        for (int steps = 0; steps < 255 && i + 16 <= n; ++steps, i += 16) {
            const U8x16 x = Load(row + i), a = Load(row + i - bpp), b = Load(above + i), c = Load(above + i - bpp);
            const U8x16 fs = x - a, fu = x - b, fp = x - Paeth(a, b, c);
            Store(sub + i, fs);
            Store(up + i, fu);
            Store(paeth + i, fp);
            sumSub += Magnitudes(fs);
            sumUp += Magnitudes(fu);
            sumPaeth += Magnitudes(fp);
        }
        s.sub += Total(sumSub);
        s.up += Total(sumUp);
        s.paeth += Total(sumPaeth);
    }
    for (; i < n; ++i) one(i, row[i - bpp], above[i - bpp]);
    return s;
}

}  // namespace

void FilterPngRow(PngFilters filters, const std::uint8_t* row, const std::uint8_t* above, std::size_t n, int bpp,
                  bool bitPacked, std::uint8_t* out, std::uint8_t* scratch) {
    const auto b = static_cast<std::size_t>(bpp);
    if (bitPacked) {
        out[0] = 0;
        std::memcpy(out + 1, row, n);
    } else if (!above) {
        out[0] = 1;
        FilterSub(row, n, b, out + 1);
    } else if (filters == PngFilters::kUp) {
        out[0] = 2;
        FilterUp(row, above, n, out + 1);
    } else {
        const Sums s = FilterAll(row, above, n, b, out + 1, scratch, scratch + n);
        if (s.sub <= s.up && s.sub <= s.paeth) {
            out[0] = 1;
        } else if (s.up <= s.paeth) {
            out[0] = 2;
            std::memcpy(out + 1, scratch, n);
        } else {
            out[0] = 4;
            std::memcpy(out + 1, scratch + n, n);
        }
    }
}

}  // namespace n40::scantool
