// Side separation of two-sided lines, line-art threshold, row mirror and row doubling.
#include "families/two_sided_lines.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
// Defined only for GCC-compatible compilers on x86; elsewhere SeparateTail does the whole line.
#define N40_TWO_SIDED_SSSE3 1
#endif

namespace n40 {

namespace {

// Pixels [from, pixels) of both sides, one byte at a time.
void SeparateTail(const std::uint8_t* const planes[3], int channels, std::size_t pixels, std::size_t from,
                  std::uint8_t* even, bool mirrorEven, std::uint8_t* odd, bool mirrorOdd) {
    // Each plane alternates the two sides: byte 2k belongs to the even side's pixel k, byte 2k + 1
    // to the odd side's.
    const std::size_t c = static_cast<std::size_t>(channels);
    for (std::size_t k = from; k < pixels; ++k) {
        // Mirroring changes only the target position. With 20 pixels, pixel 3 of a mirrored side
        // lands at pixel 16, which is byte 48 in colour.
        std::uint8_t* e = even + c * (mirrorEven ? pixels - 1 - k : k);
        std::uint8_t* o = odd + c * (mirrorOdd ? pixels - 1 - k : k);
        for (std::size_t ch = 0; ch < c; ++ch) {
            e[ch] = planes[ch][2 * k];
            o[ch] = planes[ch][2 * k + 1];
        }
    }
}

#ifdef N40_TWO_SIDED_SSSE3

// The processor is asked once, on the first call; later calls return the stored answer.
bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

// Output byte 16 o + j of three interleaved 16-byte channel vectors is channel (16 o + j) % 3's byte
// (16 o + j) / 3; in the reversed set its byte 15 - (16 o + j) / 3, which writes the 16 pixels right
// to left in the same shuffles.
struct InterleaveMasks {
    // Indexed by output vector, channel and byte. An entry of 0x80 makes the shuffle write 0, so
    // the three shuffled channels can be merged with OR.
    alignas(16) std::uint8_t m[3][3][16];
    constexpr explicit InterleaveMasks(bool reversed) : m{} {
        for (int o = 0; o < 3; ++o) {
            for (int p = 0; p < 3; ++p) {
                for (int j = 0; j < 16; ++j) {
                    const int at = 16 * o + j;
                    const int pixel = reversed ? 15 - at / 3 : at / 3;
                    // For o = 1 and j = 2, `at` is 18: channel 0 supplies its byte 6, or byte 9 in
                    // the reversed set, and the other two channels get 0x80 there.
                    m[o][p][j] = at % 3 == p ? static_cast<std::uint8_t>(pixel) : 0x80;
                }
            }
        }
    }
};
constexpr InterleaveMasks kInterleave{false};
constexpr InterleaveMasks kInterleaveReversed{true};
// Gathers the even-side bytes in the low half of a vector and the odd-side bytes in the high half.
alignas(16) constexpr std::uint8_t kSplitPairs[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
alignas(16) constexpr std::uint8_t kReverse[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

// 16 pixel pairs of one plane: the even side's 16 bytes and the odd side's.
__attribute__((target("ssse3"))) inline void SplitPairs(const std::uint8_t* at, __m128i split, __m128i* even,
                                                         __m128i* odd) {
    // Reads 32 bytes from `at`. After the shuffles, joining the two low halves gives the even side
    // and joining the two high halves the odd side.
    const __m128i s0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), split);
    const __m128i s1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), split);
    *even = _mm_unpacklo_epi64(s0, s1);
    *odd = _mm_unpackhi_epi64(s0, s1);
}

// 16 pixels of three channel vectors as 48 interleaved bytes.
__attribute__((target("ssse3"))) inline void StoreInterleaved(const __m128i (&mask)[3][3], const __m128i (&v)[3],
                                                               std::uint8_t* out) {
    for (int o = 0; o < 3; ++o) {
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], mask[o][0]), _mm_shuffle_epi8(v[1], mask[o][1])),
                                       _mm_shuffle_epi8(v[2], mask[o][2]));
        // The pointer advances in 16-byte vectors, and the store accepts an unaligned output.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + o, r);
    }
}

// Whole blocks of 16 pixels; returns the pixels done.
__attribute__((target("ssse3"))) std::size_t SeparateSsse3(const std::uint8_t* const planes[3], int channels,
                                                           std::size_t pixels, std::uint8_t* even, bool mirrorEven,
                                                           std::uint8_t* odd, bool mirrorOdd) {
    // These aligned loads depend on the alignas(16) of the tables.
    const __m128i split = _mm_load_si128(reinterpret_cast<const __m128i*>(kSplitPairs));
    const __m128i reverse = _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse));
    // An incomplete block is left to the caller: 40 pixels make two blocks, 32 is returned, and 8
    // pixels remain.
    const std::size_t blocks = pixels / 16;
    if (channels == 1) {
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t k = 16 * b;
            __m128i e, o;
            SplitPairs(planes[0] + 2 * k, split, &e, &o);
            if (mirrorEven) e = _mm_shuffle_epi8(e, reverse);
            if (mirrorOdd) o = _mm_shuffle_epi8(o, reverse);
            // A mirrored side fills from its end. With 40 pixels the first block goes to 24..39
            // and the second to 8..23, which leaves 0..7 for the tail.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(even + (mirrorEven ? pixels - 16 - k : k)), e);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + (mirrorOdd ? pixels - 16 - k : k)), o);
        }
        return 16 * blocks;
    }
    // A mirrored side's 16 pixels are reversed by its interleaving masks.
    __m128i evenMask[3][3], oddMask[3][3];
    const InterleaveMasks& evenSet = mirrorEven ? kInterleaveReversed : kInterleave;
    const InterleaveMasks& oddSet = mirrorOdd ? kInterleaveReversed : kInterleave;
    // The masks are loaded once here, so the block loop does not choose between the two sets
    // again.
    for (int o = 0; o < 3; ++o) {
        for (int p = 0; p < 3; ++p) {
            evenMask[o][p] = _mm_load_si128(reinterpret_cast<const __m128i*>(evenSet.m[o][p]));
            oddMask[o][p] = _mm_load_si128(reinterpret_cast<const __m128i*>(oddSet.m[o][p]));
        }
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t k = 16 * b;
        __m128i e[3], o[3];
        for (int c = 0; c < 3; ++c) SplitPairs(planes[c] + 2 * k, split, &e[c], &o[c]);
        StoreInterleaved(evenMask, e, even + 3 * (mirrorEven ? pixels - 16 - k : k));
        StoreInterleaved(oddMask, o, odd + 3 * (mirrorOdd ? pixels - 16 - k : k));
    }
    return 16 * blocks;
}

#endif

}  // namespace

// Splits one line into its two sides, whole blocks first where the processor allows it, then the
// rest byte by byte. Each output takes `pixels` times the channel count in bytes, and neither may
// overlap `line`, which is still being read while they are written.
void SeparateSides(const std::uint8_t* line, const TwoSidedFormat& f, std::uint8_t* even, bool mirrorEven,
                   std::uint8_t* odd, bool mirrorOdd) {
    if (!line || !even || !odd || f.pixels == 0) return;
    // Any channel count other than 3 is handled as one channel.
    const int channels = f.channels == 3 ? 3 : 1;
    // A plane distance too small for both sides, 0 included, is raised to two bytes per pixel, so
    // planes cannot overlap.
    const std::size_t planeBytes = std::max(f.planeBytes, 2 * f.pixels);
    const std::uint8_t* planes[3] = {line, line, line};
    if (channels == 3) {
        for (int c = 0; c < 3; ++c) {
            // With reversed planes, channel 0 is read from the third plane and channel 2 from the
            // first.
            const int plane = f.planesReversed ? 2 - c : c;
            planes[c] = line + static_cast<std::size_t>(plane) * planeBytes;
        }
    }
    // Stays 0 when the vector code is not built in or not supported, and the tail then starts at
    // pixel 0.
    std::size_t done = 0;
#ifdef N40_TWO_SIDED_SSSE3
    if (HasSsse3()) done = SeparateSsse3(planes, channels, f.pixels, even, mirrorEven, odd, mirrorOdd);
#endif
    SeparateTail(planes, channels, f.pixels, done, even, mirrorEven, odd, mirrorOdd);
}

// Puts the even side's row first and the odd side's directly behind it, neither mirrored, so `out`
// needs room for two rows.
void JoinSides(const std::uint8_t* line, const TwoSidedFormat& f, std::uint8_t* out) {
    if (!out) return;
    const std::size_t sideBytes = f.pixels * static_cast<std::size_t>(f.channels == 3 ? 3 : 1);
    SeparateSides(line, f, out, false, out + sideBytes, false);
}

// Packs eight pixels per byte, the leftmost in the highest bit. A bit is 1 only for a value above
// the threshold: at 128, a gray of 128 gives 0 and 129 gives 1.
void ThresholdRow(const std::uint8_t* gray, std::size_t pixels, int threshold, std::uint8_t* out) {
    if (!gray || !out) return;
    std::size_t k = 0;
    for (std::size_t byte = 0; k < pixels; ++byte) {
        unsigned bits = 0;
        // Runs all eight turns even past the last pixel, which pads the last byte with zeros: 10
        // pixels fill two bytes, and the low six bits of the second are 0.
        for (int b = 0; b < 8; ++b, ++k) {
            bits <<= 1;
            if (k < pixels && threshold < gray[k]) bits |= 1u;
        }
        out[byte] = static_cast<std::uint8_t>(bits);
    }
}

namespace {

// Swaps the nibbles, then the bit pairs, then neighbouring bits: 0x16 becomes 0x61, 0x94 and
// finally 0x68.
std::uint8_t ReverseBits(std::uint8_t v) {
    v = static_cast<std::uint8_t>(((v & 0xF0u) >> 4) | ((v & 0x0Fu) << 4));
    v = static_cast<std::uint8_t>(((v & 0xCCu) >> 2) | ((v & 0x33u) << 2));
    return static_cast<std::uint8_t>(((v & 0xAAu) >> 1) | ((v & 0x55u) << 1));
}

}  // namespace

// Mirrors in place. `bytesPerPixel` 3 means colour, 0 means eight pixels per byte, and any other
// value one byte per pixel.
void MirrorRow(std::uint8_t* row, std::size_t bytes, int bytesPerPixel) {
    if (!row || bytes == 0) return;
    if (bytesPerPixel == 3) {
        // Colour pixels are swapped whole so that the channel order survives; one or two surplus
        // bytes at the end stay where they are.
        const std::size_t n = bytes / 3;
        for (std::size_t i = 0; i < n / 2; ++i) {
            std::uint8_t* a = row + 3 * i;
            std::uint8_t* b = row + 3 * (n - 1 - i);
            for (int c = 0; c < 3; ++c) std::swap(a[c], b[c]);
        }
        return;
    }
    std::reverse(row, row + bytes);
    // In a packed row the pixels inside each byte must be turned round too. Padding bits move to
    // the front: 10 pixels in two bytes come out behind six padding bits.
    if (bytesPerPixel == 0) {
        for (std::size_t i = 0; i < bytes; ++i) row[i] = ReverseBits(row[i]);
    }
}

// Doubles a row in width, writing each pixel twice. `out` needs twice `bytes` and must not overlap
// `row`.
void DoubleRow(const std::uint8_t* row, std::size_t bytes, int bytesPerPixel, std::uint8_t* out) {
    if (!row || !out) return;
    if (bytesPerPixel == 0) {
        for (std::size_t i = 0; i < bytes; ++i) {
            unsigned wide = 0;
            // Works from the highest bit down, each bit becoming two equal ones: 0xA1 widens to
            // 0xCC03, stored as 0xCC and then 0x03.
            for (int b = 7; b >= 0; --b) wide = (wide << 2) | (((row[i] >> b) & 1u) * 3u);
            out[2 * i] = static_cast<std::uint8_t>(wide >> 8);
            out[2 * i + 1] = static_cast<std::uint8_t>(wide);
        }
        return;
    }
    const std::size_t step = bytesPerPixel == 3 ? 3 : 1;
    // The bound skips an incomplete colour pixel at the end. The colour pixel at byte 3 is copied
    // to bytes 6..8 and again to 9..11.
    for (std::size_t i = 0; i + step <= bytes; i += step) {
        std::memcpy(out + 2 * i, row + i, step);
        std::memcpy(out + 2 * i + step, row + i, step);
    }
}

}  // namespace n40
