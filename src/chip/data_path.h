// Image data path: start, read lines (colour planes to interleaved pixels), end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace n40 {

int AsicStartScan();
// Bytes of one line as the chip delivers it now: bytesPerLine, twice that while the second sensor is
// on (register 0x1E bit 0), whose lines carry both sides.
std::uint32_t AsicDeliveredLineBytes();
// Reads lineCount lines of AsicDeliveredLineBytes() bytes into `buffer`, which holds `capacity` bytes;
// a block that does not fit there is refused before anything is read. A transfer completed short is
// followed by reads of the remainder while time is left. 0 when the lines did not all arrive (the
// missing bytes read 0). Two-sided lines are passed on as delivered: their colour planes hold both
// sides, alternating per pixel, and are taken apart by the families that scan them.
int AsicReadLines(std::uint8_t* buffer, std::size_t capacity, std::uint32_t lineCount);
int AsicEndScan();

// Register 0x01 bit 0: the chip's scan enable.
int AsicSetScanEnable(int on);
// Polls the status until the scan has finished or image data is waiting (60 s limit per phase).
int AsicWaitForData();

// The instructions the conversion below uses; a path the processor (or the build) lacks falls back to
// the best one it has. Every path gives the same bytes; the choice is there for tests and benchmarks.
enum class InterleavePath { kAuto, kScalar, kSsse3, kAvx2 };

// Reorders colour lines in place from three channel planes (all samples of channel 0, then 1, then 2)
// to pixel-interleaved samples. Samples are 1 byte, or 2 bytes (kept in their byte order) with
// sample16. `scratch` holds at least bytesPerLine bytes. Bytes past the last whole pixel of a line
// stay as they are.
void ConvertPlanesToPixels(std::uint8_t* lines, std::uint32_t lineCount, std::uint32_t bytesPerLine, bool sample16,
                           std::uint8_t* scratch, InterleavePath path = InterleavePath::kAuto);

}  // namespace n40
