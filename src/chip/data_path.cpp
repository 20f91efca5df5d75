// Image data path: start the scan, wait for data, read lines and interleave colour planes, end.
#include "chip/data_path.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "chip/chip_state.h"
#include "chip/motor.h"
#include "chip/registers.h"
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
// AVX2 on ELF systems only: for Windows the compiler does not align the stack for 32-byte spills, so
// the DLLs keep the SSSE3 path.
#if defined(__ELF__)
#define N40_INTERLEAVE_AVX2 1
#endif

// 16 bytes of each plane make three 16-byte blocks of 48 interleaved bytes. Every byte position of a
// block belongs to one plane, and each position belongs to a given plane in exactly one of the three
// blocks (16 = 1 modulo 3; 8 two-byte samples: 8 = 2), so one byte shuffle of a plane places all its
// samples for the three blocks at once, and each block takes its bytes from the three shuffled planes
// by a mask.
struct InterleaveMasks {
    alignas(16) std::uint8_t shuffle[3][16];  // [plane][byte]
    alignas(16) std::uint8_t select[3][3][16];  // [block][plane][byte]: 0xFF where the block takes the plane
};

constexpr InterleaveMasks MakeInterleaveMasks(std::uint32_t sampleBytes) {
    InterleaveMasks masks{};
    const std::uint32_t units = 16 / sampleBytes;  // samples in 16 bytes
    for (std::uint32_t p = 0; p < 16; ++p) {
        const std::uint32_t unit = p / sampleBytes;
        for (std::uint32_t block = 0; block < 3; ++block) {
            const std::uint32_t sample = units * block + unit;  // in the 48 bytes
            const std::uint32_t plane = sample % 3;
            masks.shuffle[plane][p] = static_cast<std::uint8_t>(sample / 3 * sampleBytes + p % sampleBytes);
            for (std::uint32_t c = 0; c < 3; ++c) masks.select[block][c][p] = c == plane ? 0xFF : 0x00;
        }
    }
    return masks;
}

constexpr InterleaveMasks kMasks8 = MakeInterleaveMasks(1);
constexpr InterleaveMasks kMasks16 = MakeInterleaveMasks(2);

// Interleaves whole 16-byte groups of the three planes from pixel `from` on; returns the number of
// pixels done.
__attribute__((target("ssse3"))) std::uint32_t InterleaveSsse3(const std::uint8_t* __restrict line,
                                                               std::uint32_t a, std::uint32_t sampleBytes,
                                                               std::uint32_t from, std::uint8_t* __restrict out) {
    const InterleaveMasks& m = sampleBytes == 2 ? kMasks16 : kMasks8;
    // Written out in full: the compiler keeps the twelve masks in registers only so.
#define N40_MASK(p) _mm_load_si128(reinterpret_cast<const __m128i*>(p))
    const __m128i shuffle0 = N40_MASK(m.shuffle[0]), shuffle1 = N40_MASK(m.shuffle[1]), shuffle2 = N40_MASK(m.shuffle[2]);
    const __m128i take00 = N40_MASK(m.select[0][0]), take01 = N40_MASK(m.select[0][1]), take02 = N40_MASK(m.select[0][2]);
    const __m128i take10 = N40_MASK(m.select[1][0]), take11 = N40_MASK(m.select[1][1]), take12 = N40_MASK(m.select[1][2]);
    const __m128i take20 = N40_MASK(m.select[2][0]), take21 = N40_MASK(m.select[2][1]), take22 = N40_MASK(m.select[2][2]);
#undef N40_MASK
    const std::size_t planeBytes = static_cast<std::size_t>(a) * sampleBytes;
    const std::uint32_t perGroup = 16 / sampleBytes;  // pixels per 16 bytes of one plane
    std::uint32_t done = from;
    for (; a - done >= perGroup; done += perGroup) {
        const std::uint8_t* at = line + static_cast<std::size_t>(done) * sampleBytes;
        const __m128i p0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), shuffle0);
        const __m128i p1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + planeBytes)), shuffle1);
        const __m128i p2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * planeBytes)), shuffle2);
        __m128i* dst = reinterpret_cast<__m128i*>(out + 3 * static_cast<std::size_t>(done) * sampleBytes);
        _mm_storeu_si128(dst, _mm_or_si128(_mm_or_si128(_mm_and_si128(p0, take00), _mm_and_si128(p1, take01)),
                                           _mm_and_si128(p2, take02)));
        _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_or_si128(_mm_and_si128(p0, take10), _mm_and_si128(p1, take11)),
                                               _mm_and_si128(p2, take12)));
        _mm_storeu_si128(dst + 2, _mm_or_si128(_mm_or_si128(_mm_and_si128(p0, take20), _mm_and_si128(p1, take21)),
                                               _mm_and_si128(p2, take22)));
    }
    return done;
}

#if defined(N40_INTERLEAVE_AVX2)
// The same on 32 bytes of each plane a step: the two 128-bit lanes each interleave 16 bytes of the
// planes, and the six blocks are put in order by lane permutes.
__attribute__((target("avx2"))) std::uint32_t InterleaveAvx2(const std::uint8_t* __restrict line, std::uint32_t a,
                                                             std::uint32_t sampleBytes, std::uint8_t* __restrict out) {
    const InterleaveMasks& m = sampleBytes == 2 ? kMasks16 : kMasks8;
#define N40_BOTH_LANES(p) _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)))
    const __m256i shuffle0 = N40_BOTH_LANES(m.shuffle[0]), shuffle1 = N40_BOTH_LANES(m.shuffle[1]),
                  shuffle2 = N40_BOTH_LANES(m.shuffle[2]);
    // Block b: plane 2, where plane 1's mask is set plane 1, where plane 0's is set plane 0.
    const __m256i take01 = N40_BOTH_LANES(m.select[0][1]), take00 = N40_BOTH_LANES(m.select[0][0]);
    const __m256i take11 = N40_BOTH_LANES(m.select[1][1]), take10 = N40_BOTH_LANES(m.select[1][0]);
    const __m256i take21 = N40_BOTH_LANES(m.select[2][1]), take20 = N40_BOTH_LANES(m.select[2][0]);
#undef N40_BOTH_LANES
    const std::size_t planeBytes = static_cast<std::size_t>(a) * sampleBytes;
    const std::uint32_t perStep = 32 / sampleBytes;
    const std::uint32_t steps = a / perStep;
    for (std::uint32_t s = 0; s < steps; ++s) {
        const std::uint8_t* at = line + static_cast<std::size_t>(s) * 32;
        const __m256i p0 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), shuffle0);
        const __m256i p1 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + planeBytes)), shuffle1);
        const __m256i p2 =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * planeBytes)), shuffle2);
        const __m256i block0 = _mm256_blendv_epi8(_mm256_blendv_epi8(p2, p1, take01), p0, take00);
        const __m256i block1 = _mm256_blendv_epi8(_mm256_blendv_epi8(p2, p1, take11), p0, take10);
        const __m256i block2 = _mm256_blendv_epi8(_mm256_blendv_epi8(p2, p1, take21), p0, take20);
        // Lane 0 holds blocks 0-2 of the first 16 bytes, lane 1 those of the next 16.
        __m256i* dst = reinterpret_cast<__m256i*>(out + 3 * static_cast<std::size_t>(s) * 32);
        _mm256_storeu_si256(dst, _mm256_permute2x128_si256(block0, block1, 0x20));
        _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(block2, block0, 0x30));
        _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(block1, block2, 0x31));
    }
    return steps * perStep;
}
#endif

InterleavePath BestInterleavePath() {
    static const InterleavePath best = [] {
        __builtin_cpu_init();
#if defined(N40_INTERLEAVE_AVX2)
        if (__builtin_cpu_supports("avx2")) return InterleavePath::kAvx2;
#endif
        return __builtin_cpu_supports("ssse3") ? InterleavePath::kSsse3 : InterleavePath::kScalar;
    }();
    return best;
}
#else
InterleavePath BestInterleavePath() { return InterleavePath::kScalar; }
#endif

void InterleaveLine(const std::uint8_t* __restrict line, std::uint32_t a, bool sample16, InterleavePath path,
                    std::uint8_t* __restrict out) {
    std::uint32_t done = 0;
    const std::uint32_t sampleBytes = sample16 ? 2 : 1;
#if defined(N40_INTERLEAVE_AVX2)
    if (path == InterleavePath::kAvx2) done = InterleaveAvx2(line, a, sampleBytes, out);
#endif
#if defined(N40_INTERLEAVE_SSSE3)
    // The SSSE3 step also takes a 16-byte group that the AVX2 step leaves.
    if (path == InterleavePath::kAvx2 || path == InterleavePath::kSsse3)
        done = InterleaveSsse3(line, a, sampleBytes, done, out);
#endif
    (void)path;
    if (sample16) {
        InterleaveTail16(line, a, done, out);
    } else {
        InterleaveTail8(line, a, done, out);
    }
}

// Reads `length` bytes of image data. A transfer that the device completes short is followed by
// reads of the remainder while the transfer time-out has not passed since the first one and each
// read brings more; `delivered` tells how much came. 0 when a transfer fails.
int ReadWholeBlock(Chip& chip, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* delivered) {
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    *delivered = 0;
    std::uint32_t got = 0;
    if (!chip.Channel().ReadImageDataCounted(buffer, length, &got)) return 0;
    *delivered = std::min(got, length);
    while (*delivered < length && clock.TickCount() - start < kTransferTimeoutMs) {
        got = 0;
        const std::uint32_t rest = length - *delivered;
        if (!chip.Channel().ReadImageDataCounted(buffer + *delivered, rest, &got)) return 0;
        if (got == 0) break;  // the device has nothing more to give
        *delivered += std::min(got, rest);
    }
    return 1;
}

}  // namespace

void ConvertPlanesToPixels(std::uint8_t* lines, std::uint32_t lineCount, std::uint32_t bytesPerLine, bool sample16,
                           std::uint8_t* scratch, InterleavePath path) {
    if (path == InterleavePath::kAuto || path > BestInterleavePath()) path = BestInterleavePath();
    const std::uint32_t sampleBytes = sample16 ? 2 : 1;
    const std::uint32_t a = bytesPerLine / 3 / sampleBytes;  // samples per channel
    const std::size_t used = static_cast<std::size_t>(a) * 3 * sampleBytes;
    if (a == 0) return;
    for (std::uint32_t l = 0; l < lineCount; ++l) {
        std::uint8_t* line = lines + static_cast<std::size_t>(l) * bytesPerLine;
        InterleaveLine(line, a, sample16, path, scratch);
        std::memcpy(line, scratch, used);
    }
}

int Chip::SetScanEnable(int on) { return WriteField(kScanEnable, on ? 1u : 0u); }

int Chip::WaitForData() {
    platform::Clock& clock = platform::SystemClock();
    // First the status: scan finished, or the image buffer no longer empty.
    std::uint32_t start = clock.TickCount();
    for (;;) {
        std::uint8_t status = 0;
        if (!ReadRegister(kStatusRegister, &status)) return 0;
        if (status & kStatusScanFinished) return 1;
        if (!(status & kStatusBufferEmpty)) break;
        if (clock.TickCount() - start >= kWaitForDataTimeoutMs) return 0;
    }
    // Then the words-available counter.
    start = clock.TickCount();
    for (;;) {
        std::uint32_t words = 0;
        if (!ReadRegister32(kRegWordsAvailable, &words)) return 0;
        if (words != 0) return 1;
        if (clock.TickCount() - start >= kWaitForDataTimeoutMs) return 0;
    }
}

int Chip::StartScan() {
    if (!SetScanEnable(1)) return 0;
    if (!StartMotor()) return 0;
    return WaitForData();
}

std::uint32_t Chip::DeliveredLineBytes() const {
    const ScanRunState& scan = state_.scan;
    const bool twoSided = (Shadow(kSecondSensor.reg) >> kSecondSensor.shift) & 1u;
    const std::uint64_t bytes = std::uint64_t{scan.bytesPerLine} * (twoSided ? 2u : 1u);
    return bytes > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(bytes);
}

int Chip::ReadLines(std::uint8_t* buffer, std::size_t capacity, std::uint32_t lineCount) {
    const ScanRunState& scan = state_.scan;
    const std::uint32_t lineBytes = DeliveredLineBytes();
    const bool twoSided = lineBytes != scan.bytesPerLine;
    const std::uint64_t total = static_cast<std::uint64_t>(lineCount) * lineBytes;
    if (total > std::numeric_limits<std::uint32_t>::max() || total > capacity) return 0;
    if (!buffer && total != 0) return 0;
    const std::uint32_t length = static_cast<std::uint32_t>(total);

    std::uint32_t delivered = 0;
    const int ok = ReadWholeBlock(*this, buffer, length, &delivered);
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

int Chip::EndScan() { return SetScanEnable(0); }

}  // namespace n40
