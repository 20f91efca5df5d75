// Image data path: start, read lines (colour planes to interleaved pixels), end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/chip.h"

namespace n40 {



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
