// In-memory image transforms: rotation, mirrors, colour order, doubling, dark border removal.
#include "imaging/image_transforms.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#endif

namespace n40 {
namespace {

// ---------------------------------------------------------------------------------------------
// Tables

constexpr std::array<std::uint8_t, 256> MakeBitReversed() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (i & (1u << bit)) r |= 0x80u >> bit;
        }
        table[i] = static_cast<std::uint8_t>(r);
    }
    return table;
}
// Each byte with its bit order reversed (bit 7 <-> bit 0, 6 <-> 1, 5 <-> 2, 4 <-> 3).
constexpr std::array<std::uint8_t, 256> kBitReversed = MakeBitReversed();

constexpr std::array<std::uint8_t, 16> MakeDoubledNibble() {
    std::array<std::uint8_t, 16> table{};
    for (unsigned n = 0; n < 16; ++n) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 4; ++bit) {
            if (n & (1u << bit)) r |= 3u << (2 * bit);
        }
        table[n] = static_cast<std::uint8_t>(r);
    }
    return table;
}
// A 4-bit value with every bit doubled into two adjacent bits, order kept: 0xA -> 0xCC.
constexpr std::array<std::uint8_t, 16> kDoubledNibble = MakeDoubledNibble();

static_assert(kBitReversed[0x80] == 0x01 && kBitReversed[0x0F] == 0xF0);
static_assert(kDoubledNibble[0xA] == 0xCC && kDoubledNibble[0x5] == 0x33);

// ---------------------------------------------------------------------------------------------
// Layout and size checks

// The depth argument is a 16-bit value; higher bits are ignored.
int Depth(int bitsPerPixel) { return static_cast<std::int16_t>(bitsPerPixel); }

struct PackedLayout {
    std::size_t rowBytes;
    std::size_t totalBytes;
};

// Largest byte count an image may have: pointer differences over it must stay defined.
constexpr std::uint64_t kMaxImageBytes = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());

// Row and image size in bytes of a packed image, or nothing when the sizes are not positive or the
// byte count does not fit. A row is width * depth / 8 bytes, truncated: width / 8 at 1 bit.
std::optional<PackedLayout> Layout(int width, int height, int depth) {
    if (width <= 0 || height <= 0 || depth <= 0) return std::nullopt;
    // width < 2^31 and depth < 2^15 keep width * depth below 2^46: no overflow in 64 bits.
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(depth) / 8u;
    if (rowBytes == 0) return std::nullopt;
    if (rowBytes > kMaxImageBytes / static_cast<std::uint64_t>(height)) return std::nullopt;
    const std::uint64_t total = rowBytes * static_cast<std::uint64_t>(height);
    return PackedLayout{static_cast<std::size_t>(rowBytes), static_cast<std::size_t>(total)};
}

bool IsTransformDepth(int depth) { return depth == 1 || depth == 8 || depth == 24; }

// ---------------------------------------------------------------------------------------------
// Word helpers

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void Store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

std::uint64_t ByteSwap64(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(v);
#else
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
#endif
}

// Little-endian view of eight bytes, whatever the machine's byte order.
std::uint64_t Load64LE(const std::uint8_t* p) {
    const std::uint64_t v = Load64(p);
    if constexpr (std::endian::native == std::endian::big) return ByteSwap64(v);
    return v;
}
void Store64LE(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = ByteSwap64(v);
    Store64(p, v);
}

// Reverses the order of the eight bytes in memory and the bits inside each of them: the 64 bits
// of the word in reverse order, whatever the machine's byte order.
std::uint64_t BitReverse64(std::uint64_t v) {
    v = ByteSwap64(v);
    v = ((v & 0x0F0F0F0F0F0F0F0Full) << 4) | ((v >> 4) & 0x0F0F0F0F0F0F0F0Full);
    v = ((v & 0x3333333333333333ull) << 2) | ((v >> 2) & 0x3333333333333333ull);
    v = ((v & 0x5555555555555555ull) << 1) | ((v >> 1) & 0x5555555555555555ull);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Reversal of a run of pixels in place. A 180-degree turn of a packed image is the reversal of
// its whole pixel sequence, a left-right mirror the reversal of each row, so both use these.

// Reverses the bytes of [first, last); with reverseBits the bits inside every byte too, which
// reverses a run of 1-bit pixels. Works inward from both ends, 16 bytes per side and step.
template <bool reverseBits>
void ReverseByteRun(std::uint8_t* first, std::uint8_t* last) {
    auto word = [](std::uint64_t v) { return reverseBits ? BitReverse64(v) : ByteSwap64(v); };
    while (last - first >= 32) {
        const std::uint64_t a0 = Load64(first);
        const std::uint64_t a1 = Load64(first + 8);
        const std::uint64_t b0 = Load64(last - 8);
        const std::uint64_t b1 = Load64(last - 16);
        Store64(first, word(b0));
        Store64(first + 8, word(b1));
        Store64(last - 8, word(a0));
        Store64(last - 16, word(a1));
        first += 16;
        last -= 16;
    }
    while (last - first >= 2) {
        --last;
        const std::uint8_t a = *first;
        const std::uint8_t b = *last;
        *first = reverseBits ? kBitReversed[b] : b;
        *last = reverseBits ? kBitReversed[a] : a;
        ++first;
    }
    // The middle byte of an odd run changes no place; its bits still turn round.
    if (reverseBits && first != last) *first = kBitReversed[*first];
}

// Eight 3-byte pixels as three little-endian words: pixel k occupies bits 24k .. 24k+23.
struct EightPixels24 {
    std::uint64_t a, b, c;
};

// Loads the 24 bytes at in with the order of their eight pixels reversed, each pixel keeping its
// own byte order. The result stays in registers: storing it through a scratch buffer and copying
// that would stall on store forwarding.
inline EightPixels24 LoadReversed24(const std::uint8_t* in) {
    constexpr std::uint64_t m24 = 0xFFFFFFull;
    const std::uint64_t a = Load64LE(in);
    const std::uint64_t b = Load64LE(in + 8);
    const std::uint64_t c = Load64LE(in + 16);
    const std::uint64_t p0 = a & m24;
    const std::uint64_t p1 = (a >> 24) & m24;
    const std::uint64_t p2 = (a >> 48) | ((b & 0xFFull) << 16);
    const std::uint64_t p3 = (b >> 8) & m24;
    const std::uint64_t p4 = (b >> 32) & m24;
    const std::uint64_t p5 = (b >> 56) | ((c & 0xFFFFull) << 8);
    const std::uint64_t p6 = (c >> 16) & m24;
    const std::uint64_t p7 = c >> 40;
    return EightPixels24{p7 | (p6 << 24) | (p5 << 48), (p5 >> 16) | (p4 << 8) | (p3 << 32) | (p2 << 56),
                         (p2 >> 8) | (p1 << 16) | (p0 << 40)};
}

inline void Store24(std::uint8_t* out, const EightPixels24& v) {
    Store64LE(out, v.a);
    Store64LE(out + 8, v.b);
    Store64LE(out + 16, v.c);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define N40_REVERSE_SSSE3 1

// Byte shuffles that reverse the order of the 16 pixels in 48 bytes: output block k (16 bytes) takes
// from input block s the bytes that mask[k][s] names (0x80: none); each output block draws on two or
// three input blocks.
struct Reverse48Masks {
    alignas(16) std::uint8_t mask[3][3][16];  // [output block][input block][byte]
};

constexpr Reverse48Masks MakeReverse48Masks() {
    Reverse48Masks m{};
    for (int k = 0; k < 3; ++k) {
        for (int p = 0; p < 16; ++p) {
            const int j = 16 * k + p;
            const int from = 3 * (15 - j / 3) + j % 3;
            for (int s = 0; s < 3; ++s) m.mask[k][s][p] = from / 16 == s ? static_cast<std::uint8_t>(from % 16) : 0x80;
        }
    }
    return m;
}
constexpr Reverse48Masks kReverse48 = MakeReverse48Masks();

struct Reversed48 {
    __m128i x, y, z;
};

__attribute__((target("ssse3"))) inline Reversed48 LoadReversed48(const std::uint8_t* p, const __m128i (&m)[3][3]) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    // Output block 0 draws on b and c, block 2 on a and b, block 1 on all three.
    return Reversed48{_mm_or_si128(_mm_shuffle_epi8(b, m[0][1]), _mm_shuffle_epi8(c, m[0][2])),
                      _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[1][0]), _mm_shuffle_epi8(b, m[1][1])),
                                   _mm_shuffle_epi8(c, m[1][2])),
                      _mm_or_si128(_mm_shuffle_epi8(a, m[2][0]), _mm_shuffle_epi8(b, m[2][1]))};
}

__attribute__((target("ssse3"))) inline void Store48(std::uint8_t* p, const Reversed48& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v.x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), v.y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), v.z);
}

// Sixteen pixels per side and step while both sides hold 48 bytes; returns where it stopped.
__attribute__((target("ssse3"))) std::pair<std::uint8_t*, std::uint8_t*> ReversePixelRun24Ssse3(std::uint8_t* first,
                                                                                                 std::uint8_t* last) {
    __m128i m[3][3];
    for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 3; ++s) m[k][s] = _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse48.mask[k][s]));
    while (last - first >= 96) {
        const Reversed48 front = LoadReversed48(first, m);
        const Reversed48 back = LoadReversed48(last - 48, m);
        Store48(first, back);
        Store48(last - 48, front);
        first += 48;
        last -= 48;
    }
    return {first, last};
}

bool HaveSsse3() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}
#endif

// Reverses the order of the 3-byte pixels of [first, last) (a multiple of 3 bytes long), each
// pixel keeping its own byte order. Sixteen pixels per side and step where the processor has SSSE3,
// then eight, then pixel by pixel.
void ReversePixelRun24(std::uint8_t* first, std::uint8_t* last) {
#if defined(N40_REVERSE_SSSE3)
    if (HaveSsse3()) std::tie(first, last) = ReversePixelRun24Ssse3(first, last);
#endif
    while (last - first >= 48) {
        const EightPixels24 front = LoadReversed24(first);
        const EightPixels24 back = LoadReversed24(last - 24);
        Store24(first, back);
        Store24(last - 24, front);
        first += 24;
        last -= 24;
    }
    while (last - first >= 6) {
        last -= 3;
        std::uint8_t t[3];
        std::memcpy(t, first, 3);
        std::memcpy(first, last, 3);
        std::memcpy(last, t, 3);
        first += 3;
    }
}

void ReversePixelRun(std::uint8_t* first, std::uint8_t* last, int depth) {
    switch (depth) {
        case 1: ReverseByteRun<true>(first, last); break;
        case 8: ReverseByteRun<false>(first, last); break;
        case 24: ReversePixelRun24(first, last); break;
        default: break;
    }
}

// Asks for the n bytes at p to be brought into the cache, to be written soon.
inline void PrefetchForWrite(const std::uint8_t* p, std::size_t n) {
#if defined(__GNUC__) || defined(__clang__)
    constexpr std::size_t kCacheLine = 64;
    for (std::size_t i = 0; i < n; i += kCacheLine) __builtin_prefetch(p + i, 1, 3);
#else
    (void)p;
    (void)n;
#endif
}

// Exchanges n bytes at a and b (non-overlapping) through a small buffer on the stack.
void SwapByteRanges(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
    std::uint8_t buffer[512];
    while (n > 0) {
        const std::size_t k = std::min(n, sizeof buffer);
        std::memcpy(buffer, a, k);
        std::memcpy(a, b, k);
        std::memcpy(b, buffer, k);
        a += k;
        b += k;
        n -= k;
    }
}

// ---------------------------------------------------------------------------------------------
// Dark border search

constexpr int kEdgeSampleCount = 18;
// The lowest or narrowest image whose borders are searched; smaller ones are copied unchanged.
constexpr int kMinBorderSearchSize = 144;
// A patch is dark when its mean is at most this grey level; an edge is a column rise above it.
constexpr int kDarkLevel = 40;
constexpr int kEdgeRise = 40;
// The sorted samples must lie on a near-vertical line for a border to be cut.
constexpr double kMaxBorderSlope = 0.141;
// Four patches that are not dark abandon a side: the page reaches the edge of the scan there.
constexpr int kMaxMisses = 4;

struct EdgeSample {
    std::int32_t position;  // bytes from the start of the row
    std::int32_t row;
};
using EdgeTable = std::array<EdgeSample, kEdgeSampleCount>;

// Shell sort by position with gaps 9, 4, 1: each pass is a gapped insertion sort that only moves
// an entry below one whose position is strictly greater. The sort is not stable across passes,
// and the rows of entries with equal positions feed the slope, so the gap sequence is part of the
// result.
void SortEdgeTable(EdgeTable& table) {
    int gap = kEdgeSampleCount / 2;
    while (gap > 0) {
        for (int i = gap; i < kEdgeSampleCount; ++i) {
            const EdgeSample entry = table[i];
            int j = i;
            while (j >= gap && table[j - gap].position > entry.position) {
                table[j] = table[j - gap];
                j -= gap;
            }
            table[j] = entry;
        }
        gap = gap == 2 ? 1 : static_cast<int>(gap * 0.45454545454545453);
    }
}

class BorderFinder {
public:
    BorderFinder(const std::uint8_t* image, int width, int height, int bytesPerPixel)
        : image_(image), width_(width), height_(height), b_(bytesPerPixel), rowBytes_(width * bytesPerPixel) {}

    // Left and right border in pixels; right > left is not guaranteed.
    void Find(int& left, int& right) const {
        const int b = b_;
        const int w = width_;
        const int thirdBytes = (w / 3) * b;

        EdgeTable leftTable = SamplePass(+1, 4 * b, [&](int row) {
            for (int x = 4 * b; x < thirdBytes; x += b) {
                if (EdgeAt(row, x, +1)) return x + b;
            }
            return -1;
        });
        SortEdgeTable(leftTable);
        const Summary l = Summarise(leftTable);
        left = 0;
        if ((l.p6 > 4 * b || l.p13 > 4 * b) && (l.p6 < (w / 3 - 6) * b || l.p13 < (w / 3 - 6) * b) &&
            l.slope < kMaxBorderSlope) {
            const std::int64_t mean = (l.sum + 7) / 8;
            left = static_cast<int>(b == 3 ? (mean + 2) / 3 : mean);
        }

        const int R = rowBytes_;
        EdgeTable rightTable = SamplePass(-1, R - 4 * b, [&](int row) {
            for (int x = R - 4 * b; x > 2 * thirdBytes; x -= b) {
                if (EdgeAt(row, x, -1)) return x - b;
            }
            return -1;
        });
        SortEdgeTable(rightTable);
        const Summary r = Summarise(rightTable);
        right = w;
        const bool atOuterEdge = r.p6 >= R - 4 * b && r.p13 >= R - 4 * b;
        const bool atInnerEdge = r.p6 <= 4 * b && r.p13 <= 4 * b;
        if (!atOuterEdge && !atInnerEdge && r.slope < kMaxBorderSlope) {
            const std::int64_t mean = (r.sum + 7) / 8;
            // Division truncates toward zero, also for a mean below 2.
            right = static_cast<int>(b == 3 ? (mean - 2) / 3 : mean);
        }
    }

private:
    struct Summary {
        std::int32_t p6, p13;
        std::int64_t sum;
        double slope;
    };

    // Rows read above and below a sampled row are clamped to the image: the last sampled row can
    // lie within two rows of the bottom.
    const std::uint8_t* Row(std::int64_t row) const {
        row = std::clamp<std::int64_t>(row, 0, height_ - 1);
        return image_ + static_cast<std::size_t>(row) * static_cast<std::size_t>(rowBytes_);
    }

    // Sum of the b bytes of the pixel starting at byte p of the row.
    int PixelSum(std::int64_t row, int p) const {
        const std::uint8_t* q = Row(row) + p;
        return b_ == 3 ? q[0] + q[1] + q[2] : q[0];
    }

    // The 3 x 3 patch of the rows above, at and below, at byte p and the two pixels further in the
    // direction dir (+1 right, -1 left), averaged with rounding.
    bool DarkPatchAt(int row, int p, int dir) const {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int k = 0; k < 3; ++k) sum += PixelSum(row + dy, p + dir * k * b_);
        }
        return b_ == 3 ? (sum + 14) / 27 <= kDarkLevel : (sum + 5) / 9 <= kDarkLevel;
    }

    // The column value of the five rows around row at byte p, the middle row counted twice.
    int ColumnValue(int row, int p) const {
        return PixelSum(row - 2, p) + PixelSum(row - 1, p) + 2 * PixelSum(row, p) + PixelSum(row + 1, p) +
               PixelSum(row + 2, p);
    }

    // Two pixels further in the direction dir the column is more than kEdgeRise levels brighter.
    bool EdgeAt(int row, int p, int dir) const {
        const int rise = ColumnValue(row, p + dir * 2 * b_) - ColumnValue(row, p);
        return b_ == 3 ? (rise + 9) / 18 > kEdgeRise : rise / 6 > kEdgeRise;
    }

    // One side's pass over about 18 sampled rows. findEdge returns the recorded position or -1.
    template <typename FindEdge>
    EdgeTable SamplePass(int dir, int patchAt, FindEdge findEdge) const {
        EdgeTable table{};
        int used = 0;
        int misses = 0;
        // Some heights below 420 sample more rows than the table holds; entries past the
        // eighteenth are dropped while the pass still counts its misses.
        auto add = [&](int position, int row) {
            if (used < kEdgeSampleCount) table[used++] = EdgeSample{position, row};
        };
        const int step = (height_ - 6) / 18;
        for (std::int64_t row = step; row < height_; row += step) {
            // Checked only before another row is sampled: a fourth miss on the last row counts not.
            if (misses >= kMaxMisses) {
                table = EdgeTable{};
                break;
            }
            const int r = static_cast<int>(row);
            if (!DarkPatchAt(r, patchAt, dir)) {
                add(0, r);
                ++misses;
                continue;
            }
            const int position = findEdge(r);
            if (position >= 0) add(position, r);
        }
        return table;
    }

    // Entries 6 to 13 of the sorted table: the middle samples, free of outliers at both ends.
    static Summary Summarise(const EdgeTable& t) {
        Summary s{};
        s.p6 = t[6].position;
        s.p13 = t[13].position;
        for (int i = 6; i <= 13; ++i) s.sum += t[i].position;
        // Integer quotients, each 0 when its two rows are equal: the slope is a multiple of 0.5,
        // so it passes the limit only when both pairs move less than one byte per row.
        auto quotient = [](const EdgeSample& a, const EdgeSample& z) -> std::int64_t {
            const std::int64_t rows = std::llabs(static_cast<std::int64_t>(a.row) - z.row);
            if (rows == 0) return 0;
            return std::llabs(static_cast<std::int64_t>(a.position) - z.position) / rows;
        };
        s.slope = static_cast<double>(quotient(t[6], t[13]) + quotient(t[7], t[12])) * 0.5;
        return s;
    }

    const std::uint8_t* image_;
    int width_;
    int height_;
    int b_;
    int rowBytes_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void RotateImage180(std::uint8_t* image, int width, int height, int bitsPerPixel) {
    const int depth = Depth(bitsPerPixel);
    if (image == nullptr || !IsTransformDepth(depth)) return;
    const auto layout = Layout(width, height, depth);
    if (!layout) return;
    // The rows are packed, so pixel (x, y) at sequence index y*w+x goes to index (h*w-1) - (y*w+x):
    // the whole pixel sequence reversed, the middle row of an odd height included.
    ReversePixelRun(image, image + layout->totalBytes, depth);
}

void MirrorRows(std::uint8_t* image, int width, int height, int bitsPerPixel) {
    const int depth = Depth(bitsPerPixel);
    if (image == nullptr || !IsTransformDepth(depth)) return;
    const auto layout = Layout(width, height, depth);
    if (!layout) return;
    const std::size_t R = layout->rowBytes;
    std::uint8_t* top = image;
    std::uint8_t* bottom = image + layout->totalBytes - R;
    for (int i = 0; i < height / 2; ++i, top += R, bottom -= R) SwapByteRanges(top, bottom, R);
}

void MirrorColumns(std::uint8_t* image, int width, int height, int bitsPerPixel) {
    const int depth = Depth(bitsPerPixel);
    if (image == nullptr || !IsTransformDepth(depth)) return;
    const auto layout = Layout(width, height, depth);
    if (!layout) return;
    const std::size_t R = layout->rowBytes;
    std::uint8_t* row = image;
    for (int y = 0; y < height; ++y, row += R) {
        // Each row is walked from both ends at once; the hardware prefetcher follows only the
        // front, so the next row is fetched ahead explicitly.
        if (y + 1 < height) PrefetchForWrite(row + R, R);
        ReversePixelRun(row, row + R, depth);
    }
}

void SwapRedBlue(std::uint8_t* image, int width, int rows) {
    if (image == nullptr) return;
    const auto layout = Layout(width, rows, 24);
    if (!layout) return;
    std::uint8_t* p = image;
    std::uint8_t* const end = image + layout->totalBytes;
    for (; p != end; p += 3) std::swap(p[0], p[2]);
}

void EnlargeTwice(const std::uint8_t* source, std::uint8_t* destination, int destWidth, int destHeight,
                  int bitsPerPixel) {
    const int depth = Depth(bitsPerPixel);
    if (source == nullptr || destination == nullptr || !IsTransformDepth(depth)) return;
    const auto layout = Layout(destWidth, destHeight, depth);
    if (!layout) return;
    const std::size_t D = layout->rowBytes;
    // Source row: half the destination's pixels rounded up (1 bit: half its bytes rounded up).
    const std::size_t S = depth == 1 ? (D + 1) / 2 : (D / (depth / 8) + 1) / 2 * (depth / 8);

    const std::uint8_t* src = source;
    std::uint8_t* dst = destination;
    for (int y = 0; y < destHeight; y += 2, src += S) {
        switch (depth) {
            case 1:
                // The high four bits make the first byte, the low four the second.
                for (std::size_t j = 0; j < D; ++j) {
                    const std::uint8_t s = src[j / 2];
                    dst[j] = kDoubledNibble[(j % 2 == 0) ? (s >> 4) : (s & 0x0F)];
                }
                break;
            case 8:
                for (std::size_t x = 0; x < D; ++x) dst[x] = src[x / 2];
                break;
            case 24:
                for (std::size_t x = 0; x < D / 3; ++x) std::memcpy(dst + 3 * x, src + 3 * (x / 2), 3);
                break;
        }
        // The second row of the block is the first one again, unless the height is odd here.
        if (y + 1 < destHeight) std::memcpy(dst + D, dst, D);
        dst += 2 * D;
    }
}

std::uint8_t SetBits(std::uint8_t value, int shift, int count, unsigned bits) {
    // A shift outside the byte touches none of its bits (and would be undefined as a C++ shift).
    if (shift < 0 || shift > 7) return value;
    count = std::clamp(count, 0, 8);
    const unsigned field = ((1u << count) - 1u) << shift;
    return static_cast<std::uint8_t>((value & ~field) | (bits << shift));
}

void CutDarkBorders(const std::uint8_t* source, int width, int height, int bitsPerPixel,
                    std::uint8_t* destination, int* newWidth, int* newHeight) {
    const int depth = Depth(bitsPerPixel);
    const auto layout = Layout(width, height, depth);
    if (source == nullptr || destination == nullptr || newWidth == nullptr || newHeight == nullptr || !layout) {
        if (newWidth != nullptr) *newWidth = 0;
        if (newHeight != nullptr) *newHeight = 0;
        return;
    }
    *newWidth = width;
    *newHeight = height;

    // Small images and depths other than 8 and 24 are copied unchanged with the size of their
    // own layout (a 1-bit image is width / 8 bytes a row). The depth is tested before the search,
    // which reads the rows as 1 or 3 bytes a pixel and would run past a 1-bit image.
    const bool searchable = (depth == 8 || depth == 24) && width >= kMinBorderSearchSize &&
                            height >= kMinBorderSearchSize &&
                            layout->rowBytes <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (!searchable) {
        std::memmove(destination, source, layout->totalBytes);
        return;
    }

    const int b = depth == 24 ? 3 : 1;
    int left = 0;
    int right = width;
    BorderFinder(source, width, height, b).Find(left, right);
    left = std::clamp(left, 0, width);
    right = std::clamp(right, 0, width);
    // Borders that cross leave no image between them: keep the whole image.
    if (right <= left) {
        std::memmove(destination, source, layout->totalBytes);
        return;
    }

    const std::size_t outRow = static_cast<std::size_t>(right - left) * b;
    const std::uint8_t* src = source + static_cast<std::size_t>(left) * b;
    std::uint8_t* dst = destination;
    // Row by row forwards: a destination equal to the source is overwritten only behind the reads.
    for (int y = 0; y < height; ++y, src += layout->rowBytes, dst += outRow) std::memmove(dst, src, outRow);
    *newWidth = right - left;
}

}  // namespace n40
