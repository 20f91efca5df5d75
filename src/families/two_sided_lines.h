// Lines of the two-sided boards: both sensors' samples arrive in one line, alternating per pixel
// (gray: A0 B0 A1 B1 ...; colour: three planes of such pairs), and are taken apart into one row per
// side, one of them mirrored. Also the row operations around it: line-art threshold, mirroring of a
// packed row, doubling of a row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace n40 {

// The format of one delivered two-sided line.
struct TwoSidedFormat {
    std::size_t pixels = 0;  // per side
    int channels = 1;        // 1: 2 x pixels bytes; 3: three planes of 2 x pixels bytes each
    // false: pixel k of a side is (plane 1, plane 2, plane 3) at its byte; true: (plane 3, plane 2,
    // plane 1).
    bool planesReversed = false;
    // Bytes from one colour plane to the next, at least 2 x pixels: a line wider than the pixels
    // taken from it has longer planes. 0: 2 x pixels.
    std::size_t planeBytes = 0;
};

// Bytes of one delivered line: 2 x pixels x channels.
constexpr std::size_t TwoSidedLineBytes(const TwoSidedFormat& f) {
    return 2 * f.pixels * static_cast<std::size_t>(f.channels == 3 ? 3 : 1);
}

// Writes the side of the even bytes to `even` and the side of the odd bytes to `odd`, pixels x
// channels bytes each, every pixel's channels in the order the format gives. A side whose mirror flag
// is set is written right to left (pixel k at pixels - 1 - k, its channels kept in order).
void SeparateSides(const std::uint8_t* line, const TwoSidedFormat& format, std::uint8_t* even, bool mirrorEven,
                   std::uint8_t* odd, bool mirrorOdd);

// The calibration's form of a two-sided line: side A (even bytes) then side B (odd bytes), neither
// mirrored; 2 x pixels x channels bytes.
void JoinSides(const std::uint8_t* line, const TwoSidedFormat& format, std::uint8_t* out);

// Packs `pixels` 8-bit values into line art: eight pixels a byte, the first in the most significant
// bit, a bit 1 where threshold < value. The last byte's unused bits are 0. Writes (pixels + 7) / 8 bytes.
void ThresholdRow(const std::uint8_t* gray, std::size_t pixels, int threshold, std::uint8_t* out);

// Mirrors a row left to right in place: `bytesPerPixel` 1 or 3 moves whole pixels, 0 treats the row
// as packed line art and reverses its bits (the middle byte of an odd byte count included, so the
// result is a true mirror).
void MirrorRow(std::uint8_t* row, std::size_t bytes, int bytesPerPixel);

// Writes every pixel of a row twice: `bytesPerPixel` 1 or 3 doubles whole pixels; 0 doubles every bit
// of a packed line-art row, the most significant first (out holds 2 x bytes bytes).
void DoubleRow(const std::uint8_t* row, std::size_t bytes, int bytesPerPixel, std::uint8_t* out);

}  // namespace n40
