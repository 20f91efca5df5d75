// Image data path: start the scan, wait for data, read lines and interleave colour planes, end.
#include "asic/data_path.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#endif

#include "asic/asic_state.h"
#include "asic/motor.h"
#include "asic/registers.h"
#include "platform/platform.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

constexpr std::uint32_t kWaitForDataTimeoutMs = 60000;

// Scalar interleave of pixels [from, a) of one line: planes c0[0..a), c1[0..a), c2[0..a) of `line`
// into `out`. 16-bit samples move as whole 2-byte units, so their byte order is kept.
void InterleaveTail8(const std::uint8_t* __restrict line, std::uint32_t a, std::uint32_t from,
                     std::uint8_t* __restrict out) {
    const std::uint8_t* c0 = line;
    const std::uint8_t* c1 = line + a;
    const std::uint8_t* c2 = line + 2 * static_cast<std::size_t>(a);
    for (std::uint32_t i = from; i < a; ++i) {
        out[3 * i] = c0[i];
        out[3 * i + 1] = c1[i];
        out[3 * i + 2] = c2[i];
    }
}

void InterleaveTail16(const std::uint8_t* __restrict line, std::uint32_t a, std::uint32_t from,
                      std::uint8_t* __restrict out) {
    const std::uint8_t* c0 = line;
    const std::uint8_t* c1 = line + 2 * static_cast<std::size_t>(a);
    const std::uint8_t* c2 = line + 4 * static_cast<std::size_t>(a);
    for (std::uint32_t i = from; i < a; ++i) {
        std::memcpy(out + 6 * i, c0 + 2 * i, 2);
        std::memcpy(out + 6 * i + 2, c1 + 2 * i, 2);
        std::memcpy(out + 6 * i + 4, c2 + 2 * i, 2);
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define N40_INTERLEAVE_SSSE3 1

// Byte-shuffle masks that place 16 bytes of each plane into the three 16-byte output blocks of
// 48 interleaved bytes; 0x80 leaves a byte zero for the other planes to fill.
struct ShuffleMasks {
    alignas(16) std::uint8_t m[3][3][16];  // [output block][plane][byte]
};

constexpr ShuffleMasks MakeShuffleMasks(std::uint32_t sampleBytes) {
    ShuffleMasks masks{};
    for (std::uint32_t block = 0; block < 3; ++block) {
        for (std::uint32_t p = 0; p < 16; ++p) {
            const std::uint32_t o = 16 * block + p;
            const std::uint32_t sample = o / sampleBytes;
            const std::uint32_t pixel = sample / 3;
            const std::uint32_t plane = sample % 3;
            for (std::uint32_t c = 0; c < 3; ++c) {
                masks.m[block][c][p] =
                    c == plane ? static_cast<std::uint8_t>(pixel * sampleBytes + o % sampleBytes) : 0x80;
            }
        }
    }
    return masks;
}

constexpr ShuffleMasks kShuffle8 = MakeShuffleMasks(1);
constexpr ShuffleMasks kShuffle16 = MakeShuffleMasks(2);

// Interleaves whole 16-byte groups of the three planes; returns the number of pixels done.
__attribute__((target("ssse3"))) std::uint32_t InterleaveSsse3(const std::uint8_t* __restrict line,
                                                               std::uint32_t a, std::uint32_t sampleBytes,
                                                               std::uint8_t* __restrict out) {
    const ShuffleMasks& masks = sampleBytes == 2 ? kShuffle16 : kShuffle8;
    __m128i mask[3][3];
    for (int b = 0; b < 3; ++b) {
        for (int c = 0; c < 3; ++c) mask[b][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[b][c]));
    }
    const std::size_t planeBytes = static_cast<std::size_t>(a) * sampleBytes;
    const std::uint32_t perGroup = 16 / sampleBytes;  // pixels per 16 bytes of one plane
    const std::uint32_t groups = a / perGroup;
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::size_t at = static_cast<std::size_t>(g) * 16;
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + planeBytes + at));
        const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * planeBytes + at));
        __m128i* dst = reinterpret_cast<__m128i*>(out + 3 * at);
        for (int b = 0; b < 3; ++b) {
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p0, mask[b][0]), _mm_shuffle_epi8(p1, mask[b][1])),
                                           _mm_shuffle_epi8(p2, mask[b][2]));
            _mm_storeu_si128(dst + b, v);
        }
    }
    return groups * perGroup;
}

bool HaveSsse3() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}
#endif

void InterleaveLine(const std::uint8_t* __restrict line, std::uint32_t a, bool sample16,
                    std::uint8_t* __restrict out) {
    std::uint32_t done = 0;
#if defined(N40_INTERLEAVE_SSSE3)
    if (HaveSsse3()) done = InterleaveSsse3(line, a, sample16 ? 2 : 1, out);
#endif
    if (sample16) {
        InterleaveTail16(line, a, done, out);
    } else {
        InterleaveTail8(line, a, done, out);
    }
}

// Reads `length` bytes of image data. A transfer that the device completes short is followed by
// reads of the remainder while the transfer time-out has not passed since the first one and each
// read brings more; `delivered` tells how much came. 0 when a transfer fails.
int ReadWholeBlock(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* delivered) {
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    *delivered = 0;
    std::uint32_t got = 0;
    if (!AsicReadImageDataCounted(buffer, length, &got)) return 0;
    *delivered = std::min(got, length);
    while (*delivered < length && clock.TickCount() - start < kTransferTimeoutMs) {
        got = 0;
        const std::uint32_t rest = length - *delivered;
        if (!AsicReadImageDataCounted(buffer + *delivered, rest, &got)) return 0;
        if (got == 0) break;  // the device has nothing more to give
        *delivered += std::min(got, rest);
    }
    return 1;
}

}  // namespace

void ConvertPlanesToPixels(std::uint8_t* lines, std::uint32_t lineCount, std::uint32_t bytesPerLine, bool sample16,
                           std::uint8_t* scratch) {
    const std::uint32_t sampleBytes = sample16 ? 2 : 1;
    const std::uint32_t a = bytesPerLine / 3 / sampleBytes;  // samples per channel
    const std::size_t used = static_cast<std::size_t>(a) * 3 * sampleBytes;
    if (a == 0) return;
    for (std::uint32_t l = 0; l < lineCount; ++l) {
        std::uint8_t* line = lines + static_cast<std::size_t>(l) * bytesPerLine;
        InterleaveLine(line, a, sample16, scratch);
        std::memcpy(line, scratch, used);
    }
}

int AsicSetScanEnable(int on) { return AsicWriteField(kScanEnable, on ? 1u : 0u); }

int AsicWaitForData() {
    platform::Clock& clock = platform::SystemClock();
    // First the status: scan finished, or the image buffer no longer empty.
    std::uint32_t start = clock.TickCount();
    for (;;) {
        std::uint8_t status = 0;
        if (!AsicReadRegister(kStatusRegister, &status)) return 0;
        if (status & kStatusScanFinished) return 1;
        if (!(status & kStatusBufferEmpty)) break;
        if (clock.TickCount() - start >= kWaitForDataTimeoutMs) return 0;
    }
    // Then the words-available counter.
    start = clock.TickCount();
    for (;;) {
        std::uint32_t words = 0;
        if (!AsicReadRegister32(kRegWordsAvailable, &words)) return 0;
        if (words != 0) return 1;
        if (clock.TickCount() - start >= kWaitForDataTimeoutMs) return 0;
    }
}

int AsicStartScan() {
    if (!AsicSetScanEnable(1)) return 0;
    if (!AsicStartMotor()) return 0;
    return AsicWaitForData();
}

std::uint32_t AsicDeliveredLineBytes() {
    const ScanRunState& scan = g_asic.scan;
    const bool twoSided = (Shadow(kSecondSensor.reg) >> kSecondSensor.shift) & 1u;
    const std::uint64_t bytes = std::uint64_t{scan.bytesPerLine} * (twoSided ? 2u : 1u);
    return bytes > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(bytes);
}

int AsicReadLines(std::uint8_t* buffer, std::size_t capacity, std::uint32_t lineCount) {
    const ScanRunState& scan = g_asic.scan;
    const std::uint32_t lineBytes = AsicDeliveredLineBytes();
    const bool twoSided = lineBytes != scan.bytesPerLine;
    const std::uint64_t total = static_cast<std::uint64_t>(lineCount) * lineBytes;
    if (total > std::numeric_limits<std::uint32_t>::max() || total > capacity) return 0;
    if (!buffer && total != 0) return 0;
    const std::uint32_t length = static_cast<std::uint32_t>(total);

    std::uint32_t delivered = 0;
    const int ok = ReadWholeBlock(buffer, length, &delivered);
    // Whatever the device did not deliver reads as 0, never as stale memory; and lines that did not
    // arrive are never handed on as image: the read fails.
    if (length > delivered) std::memset(buffer + delivered, 0, length - delivered);
    if (!ok || delivered < length) return 0;

    if (scan.extraChannels != 0 && length != 0 && !twoSided) {
        // One line of scratch for the whole block. Without it the lines would stay in channel order,
        // which no caller can tell from pixels, so a failed allocation throws up to the entry point.
        std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[scan.bytesPerLine]);
        ConvertPlanesToPixels(buffer, lineCount, scan.bytesPerLine, scan.sample16, scratch.get());
    }
    return 1;
}

int AsicEndScan() { return AsicSetScanEnable(0); }

}  // namespace n40
