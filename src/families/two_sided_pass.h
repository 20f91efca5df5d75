// What the two-sided reference passes share: reading the lines of both sides in blocks into the
// calibration's form (side A's pixels, then side B's), and reducing them into a two-sided reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/reference_files.h"
#include "families/pass_runner.h"

#include "engine/scanner_parts.h"

namespace n40 {

// Reads `lines` two-sided lines of `pixels` pixels per side (`channels` 1 or 3) in blocks of 24 and
// converts every line into side A's pixels then side B's (2 x pixels x channels bytes per line of
// `lineBuffer`). The chip must deliver at least both sides' bytes per line. Returns the number of
// lines read (a failed read stops the reading), -1 when the chip's lines are too short or the block
// buffer cannot be had.
int ReadTwoSidedLines(ScannerParts& parts, std::uint8_t* lineBuffer, int lines, std::size_t pixels, int channels);

// Reduces the lines (ReducePass over 2 x pixels columns), then moves each side's values one place
// up in all three arrays (`result` holds 3 x 2 x pixels values).
void ReduceTwoSidedPass(const std::uint8_t* lineBuffer, int lines, std::size_t pixels, const PassReduction& reduction,
                        std::uint16_t* scratch, std::uint16_t* result);

// Writes `arrayCount` (1 or 3) arrays of 2 x pixels values of `result` as the two-sided reference `id`.
int WriteTwoSidedReference(ScannerParts& parts, const ReferenceId& id, const std::uint16_t* result, std::size_t pixels, int arrayCount);

}  // namespace n40
