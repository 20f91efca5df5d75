// Image block conversion: row reversal, colour order and doubling in one pass over the rows.
#include "families/image_block.h"

#include <array>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define N40_BLOCK_SSSE3 1
#endif

namespace n40 {

namespace {

// Every bit of a byte doubled: bit 7 becomes bits 15 and 14, ..., bit 0 bits 1 and 0.
constexpr std::array<std::uint16_t, 256> MakeDoubledBits() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned d = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (v & (1u << bit)) d |= 3u << (2 * bit);
        }
        table[v] = static_cast<std::uint16_t>(d);
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kDoubledBits = MakeDoubledBits();
static_assert(kDoubledBits[0xA5] == 0xCC33);

void SwapPixelsScalar(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t from,
                      std::size_t pixels) {
    for (std::size_t p = from; p < pixels; ++p) {
        dst[3 * p] = src[3 * p + 2];
        dst[3 * p + 1] = src[3 * p + 1];
        dst[3 * p + 2] = src[3 * p];
    }
}

void DoubleSwappedPixelsScalar(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t from,
                               std::size_t pixels) {
    for (std::size_t p = from; p < pixels; ++p) {
        const std::uint8_t c0 = src[3 * p], c1 = src[3 * p + 1], c2 = src[3 * p + 2];
        std::uint8_t* d = dst + 6 * p;
        d[0] = c2;
        d[1] = c1;
        d[2] = c0;
        d[3] = c2;
        d[4] = c1;
        d[5] = c0;
    }
}

void DoubleBytesScalar(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t from,
                       std::size_t bytes) {
    for (std::size_t x = from; x < bytes; ++x) dst[2 * x] = dst[2 * x + 1] = src[x];
}

void DoubleBitsScalar(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t from,
                      std::size_t bytes) {
    for (std::size_t x = from; x < bytes; ++x) {
        const std::uint16_t d = kDoubledBits[src[x]];
        dst[2 * x] = static_cast<std::uint8_t>(d >> 8);
        dst[2 * x + 1] = static_cast<std::uint8_t>(d);
    }
}

#if defined(N40_BLOCK_SSSE3)

// Byte-shuffle masks. Swapped pixels: 5 pixels of a 16-byte load (byte 15 is left for the next
// group). Doubled swapped pixels: 8 source pixels (24 bytes, loaded at offsets 0, 4 and 8) become
// 16 output pixels in three 16-byte blocks.
struct BlockMasks {
    alignas(16) std::uint8_t swap[16];
    alignas(16) std::uint8_t doubled[3][16];
};
constexpr int kDoubledLoadOffset[3] = {0, 4, 8};

constexpr BlockMasks MakeBlockMasks() {
    BlockMasks m{};
    for (int o = 0; o < 16; ++o) {
        m.swap[o] = o < 15 ? static_cast<std::uint8_t>(3 * (o / 3) + 2 - o % 3) : 0x80;
    }
    for (int b = 0; b < 3; ++b) {
        for (int j = 0; j < 16; ++j) {
            const int o = 16 * b + j;
            const int source = 3 * (o / 3 / 2) + 2 - o % 3;
            m.doubled[b][j] = static_cast<std::uint8_t>(source - kDoubledLoadOffset[b]);
        }
    }
    return m;
}
constexpr BlockMasks kMasks = MakeBlockMasks();

constexpr bool DoubledMasksStayInTheirLoads() {
    for (const auto& block : kMasks.doubled) {
        for (std::uint8_t index : block) {
            if (index > 15) return false;
        }
    }
    return true;
}
static_assert(DoubledMasksStayInTheirLoads());

__attribute__((target("ssse3"))) std::size_t SwapPixelsSsse3(const std::uint8_t* src, std::uint8_t* dst,
                                                             std::size_t pixels) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.swap));
    std::size_t p = 0;
    // Each group reads and writes 16 bytes from pixel p on: both stay inside the row.
    for (; 3 * p + 16 <= 3 * pixels; p += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * p), _mm_shuffle_epi8(v, mask));
    }
    return p;
}

__attribute__((target("ssse3"))) std::size_t DoubleSwappedPixelsSsse3(const std::uint8_t* src, std::uint8_t* dst,
                                                                      std::size_t pixels) {
    __m128i mask[3];
    for (int b = 0; b < 3; ++b) mask[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.doubled[b]));
    std::size_t p = 0;
    for (; p + 8 <= pixels; p += 8) {
        const std::uint8_t* s = src + 3 * p;
        __m128i* d = reinterpret_cast<__m128i*>(dst + 6 * p);
        for (int b = 0; b < 3; ++b) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + kDoubledLoadOffset[b]));
            _mm_storeu_si128(d + b, _mm_shuffle_epi8(v, mask[b]));
        }
    }
    return p;
}

__attribute__((target("ssse3"))) std::size_t DoubleBytesSsse3(const std::uint8_t* src, std::uint8_t* dst,
                                                              std::size_t bytes) {
    std::size_t x = 0;
    for (; x + 16 <= bytes; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        __m128i* d = reinterpret_cast<__m128i*>(dst + 2 * x);
        _mm_storeu_si128(d, _mm_unpacklo_epi8(v, v));
        _mm_storeu_si128(d + 1, _mm_unpackhi_epi8(v, v));
    }
    return x;
}

// Each nibble looked up as its doubled byte: the high nibble gives the first output byte.
__attribute__((target("ssse3"))) std::size_t DoubleBitsSsse3(const std::uint8_t* src, std::uint8_t* dst,
                                                             std::size_t bytes) {
    alignas(16) std::uint8_t nibbles[16];
    for (int n = 0; n < 16; ++n) nibbles[n] = static_cast<std::uint8_t>(kDoubledBits[n]);
    const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(nibbles));
    const __m128i low = _mm_set1_epi8(0x0F);
    std::size_t x = 0;
    for (; x + 16 <= bytes; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i high = _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(v, 4), low));
        const __m128i rest = _mm_shuffle_epi8(table, _mm_and_si128(v, low));
        __m128i* d = reinterpret_cast<__m128i*>(dst + 2 * x);
        _mm_storeu_si128(d, _mm_unpacklo_epi8(high, rest));
        _mm_storeu_si128(d + 1, _mm_unpackhi_epi8(high, rest));
    }
    return x;
}

#endif

// One row operation: a vector part that handles whole groups from the start and returns how many
// units it did (absent where the processor or the compiler offers none), and a scalar part that
// finishes from there.
using VectorPart = std::size_t (*)(const std::uint8_t* src, std::uint8_t* dst, std::size_t units);
using ScalarPart = void (*)(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t from,
                            std::size_t units);
struct RowOperation {
    VectorPart vector;
    ScalarPart scalar;
};

#if defined(N40_BLOCK_SSSE3)
#define N40_VECTOR_PART(f) f
#else
#define N40_VECTOR_PART(f) nullptr
#endif

constexpr RowOperation kSwapPixels = {N40_VECTOR_PART(SwapPixelsSsse3), SwapPixelsScalar};
constexpr RowOperation kDoubleSwappedPixels = {N40_VECTOR_PART(DoubleSwappedPixelsSsse3), DoubleSwappedPixelsScalar};
constexpr RowOperation kDoubleBits = {N40_VECTOR_PART(DoubleBitsSsse3), DoubleBitsScalar};
constexpr RowOperation kDoubleBytes = {N40_VECTOR_PART(DoubleBytesSsse3), DoubleBytesScalar};
#undef N40_VECTOR_PART

bool VectorPartsUsable() {
#if defined(N40_BLOCK_SSSE3)
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
#else
    return false;
#endif
}

void RunRow(const RowOperation& operation, const std::uint8_t* src, std::uint8_t* dst, std::size_t units) {
    std::size_t done = 0;
    if (operation.vector && VectorPartsUsable()) done = operation.vector(src, dst, units);
    operation.scalar(src, dst, done, units);
}

}  // namespace

std::uint64_t BlockRowBytes(int imageType, int pixels) {
    if (pixels <= 0) return 0;
    const auto p = static_cast<std::uint64_t>(pixels);
    switch (imageType) {
        case kImageGray:
        case kImageInfrared:
        case kImageType65: return p;
        case kImageLineArt: return p / 8;
        case kImageColour: return 3 * p;
        default: return 0;
    }
}

void ConvertImageBlock(const std::uint8_t* source, std::size_t sourceStride, std::size_t lines, std::size_t rowBytes,
                       int imageType, bool doubled, std::uint8_t* out) {
    if (!source || !out || rowBytes == 0 || sourceStride < rowBytes) return;
    const bool colour = imageType == kImageColour;
    const std::size_t outRow = doubled ? 2 * rowBytes : rowBytes;
    for (std::size_t i = 0; i < lines; ++i) {
        // The chip delivers the page bottom line first.
        const std::uint8_t* src = source + (lines - 1 - i) * sourceStride;
        if (!doubled) {
            std::uint8_t* dst = out + i * outRow;
            if (colour) {
                RunRow(kSwapPixels, src, dst, rowBytes / 3);
            } else {
                std::memcpy(dst, src, rowBytes);
            }
            continue;
        }
        std::uint8_t* dst = out + 2 * i * outRow;
        if (colour) {
            RunRow(kDoubleSwappedPixels, src, dst, rowBytes / 3);
        } else if (imageType == kImageLineArt) {
            RunRow(kDoubleBits, src, dst, rowBytes);
        } else {
            RunRow(kDoubleBytes, src, dst, rowBytes);
        }
        std::memcpy(dst + outRow, dst, outRow);
    }
}

}  // namespace n40
