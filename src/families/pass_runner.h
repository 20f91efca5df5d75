// The reference passes that program the chip directly (RX410 models, "Business Card"): the scan
// record, the reading of the lines in blocks, the reduction to reference values and the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "chip/chip.h"
#include "chip/scan_setup.h"
#include "engine/reference_files.h"
#include "engine/scanner_parts.h"
#include "families/board_pins.h"

namespace n40 {

class CScanParams;

enum class PassLight { kColour, kGray, kInfrared };

inline constexpr int kPassBlockLines = 24;

// Reads `lines` lines in blocks of at most 24 through `read` (the chip's ReadLines) into the line buffer,
// `lineBytes` bytes per line; the device delivers `deviceLineBytes` per line (the bytes beyond
// lineBytes are dropped, missing ones stay as they are). A failed read stops the reading: the lines
// not read keep what the buffer held (zeros). Returns the number of lines read, or -1 when the block
// buffer cannot be had.
using LineReader = std::function<int(std::uint8_t* block, std::size_t capacity, std::uint32_t lines)>;
// The chip's own line reads.
inline LineReader ChipLines(Chip& chip) {
    return [&chip](std::uint8_t* block, std::size_t capacity, std::uint32_t lines) {
        return chip.ReadLines(block, capacity, lines);
    };
}
int ReadPassLines(std::uint8_t* lineBuffer, int lines, std::size_t lineBytes, std::size_t deviceLineBytes,
                  LineReader read);

// How a pass's lines become reference values.
struct PassReduction {
    int channels = 1;          // 3 for colour (interleaved per pixel), 1 for gray and infrared
    int skip = 0;              // raw lines dropped at the start
    double share = 0.15;       // trimming share f
    bool lowDropIsW = false;   // lowest w samples left out instead of 2w
    std::uint16_t darkBias = 0;
    // When non-zero, the first `headBytes` bytes of used line i come from raw line (i mod 24) instead
    // of raw line i + skip (the RX410 colour white pass at 300 dpi).
    int headBytes = 0;
};

// Reduces `rawLines` lines of `pixels` x channels bytes into three arrays of `pixels` values each
// (result[c * pixels + x]); a one-channel pass fills all three with the same values, a dark bias is
// added. `scratch` holds pixels x channels values.
void ReducePass(const std::uint8_t* lineBuffer, int rawLines, int pixels, const PassReduction& reduction,
                std::uint16_t* scratch, std::uint16_t* result);

// How one engine runs all of its ASIC-direct passes: one constant per engine.
struct AsicPassStyle {
    std::uint8_t channel = 0;     // the record's channel
    bool averageBelow301 = true;  // averaging 2 below 301 dpi, else 1 (false: always 1)
    double share = 0.15;          // trimming share of the reduction
    bool lowDropIsW = false;      // lowest w samples left out instead of 2w
    // The colour white pass at exactly 300 dpi takes the head of its lines in rotation from the
    // first raw lines.
    bool colourWhiteLineOrder = false;
    // The board's pin taken to 0 right before the scan starts.
    BoardPin scanStart{};
    // Ends the scan once the reading has begun.
    void (*end)(ScannerParts& parts) = nullptr;
};

// Programs the chip after the record is known, up to the scan start; 0 fails the pass.
using PassProgram = int (*)(ScannerParts& parts, const ScanSetupRecord& record, int resolution);

// The scan record of an ASIC-direct pass for the selected parameter set.
ScanSetupRecord MakePassRecord(CScanParams& params, PassLight light, std::uint8_t channel, bool averageBelow301);

// Front-end gains, then offsets, of a light from the parameter set; 0 when a write fails.
int SetPassFrontEnd(ScannerParts& parts, CScanParams& params, PassLight light);

// Runs the pass of `light` and `kind` (dark: lamp off, white: lamp on) in the engine's style at the
// parameter set's current resolution: allocates the line buffer and the result arrays, programs the
// chip, starts the scan, reads the calibration lines, ends the scan, reduces and writes the reference
// file. 1 on success, 0 on any failure, a line read that failed included (no file is written then).
int RunAsicPass(ScannerParts& parts, const AsicPassStyle& style, PassLight light, ReferenceKind kind,
                PassProgram program);

// The sheet after the lines of `pass`, from the hardware control's paper sensor (calibration hooks).
int CalibrationSheetSeen(ScannerParts& parts, const ReferenceId& pass);
// The sheet once an engine that draws it in first has done so.
int CalibrationSheetDrawnIn(ScannerParts& parts);

// The device handle of the USB channel is open.
bool DeviceHandleOpen(ScannerParts& parts);

}  // namespace n40
