// The motor move that the hardware families share, and their answer to a page with nothing to scan.
#include "chip/chip.h"
#include "families/scan_hardware.h"

#include "families/eeprom_block.h"

#include <string>

#include "chip/motor.h"
#include "engine/failure_reason.h"

namespace n40 {

namespace {
// Both slope loads of a motor move pass this same drive code.
constexpr int kMoveDriveCode = 1;
}  // namespace

// The order matters: every setting has to be accepted by the chip before the motor is enabled, and
// the start comes last. A failing step returns at once and leaves the settings already written in
// the chip.
int CScanHardware::MoveMotorWithRamp(std::span<const float> ramp, int stepType, int direction, int steps, int fast,
                                     float speed) {
    if (ramp.empty()) return 0;
    const int count = static_cast<int>(ramp.size());
    // Both loads report a length through this variable; the move itself does not use it.
    int tableLength = 0;
    if (!parts_.chip.SetTimeMultiplier(1)) return 0;
    if (!parts_.chip.LoadFastTable(ramp.data(), count, speed, stepType, kMoveDriveCode, &tableLength)) return 0;
    // The scanning slope refuses a speed above the ramp's last entry.
    if (!parts_.chip.LoadScanTable(ramp.data(), count, speed, stepType, kMoveDriveCode, &tableLength)) return 0;
    if (!parts_.chip.SetMotorDirection(direction)) return 0;
    if (!parts_.chip.SetFastFeed(fast)) return 0;
    // `steps` must not be negative: the conversion would turn -1 into 4294967295 steps.
    if (!parts_.chip.SetFeedSteps(static_cast<std::uint32_t>(steps))) return 0;
    if (!parts_.chip.SetMotorEnable(1)) return 0;
    return parts_.chip.StartMotor();
}

int CScanHardware::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                   const char* serial, int chipType) {
    // The n40:: prefix is needed, because the bare name would find this member function and not
    // the free one that takes a chip.
    return n40::WriteEEPROMInfo(parts_.chip, vendorId, productId, textA, textB, serial, chipType);
}

int CScanHardware::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                  char* serial, int chipType) {
    return n40::ReadEEPROMInfo(parts_.chip, vendorId, productId, textA, textB, serial, chipType);
}

int LoadFrontEnd(Chip& chip, const FrontEndTriple& gains, const FrontEndTriple& offsets, int gainAdjust,
                 int offsetAdjust) {
    // The sum is cut to 16 bits before the clamp sees it. A gain of 240 adjusted by 30 gives 270
    // and is loaded as 250; 20 adjusted by -15 gives 5 and is loaded as 10.
    const auto gain = [&](int c) { return ClampGain(static_cast<std::int16_t>(gains[c] + gainAdjust)); };
    const auto offset = [&](int c) { return ClampOffset(static_cast<std::int16_t>(offsets[c] + offsetAdjust)); };
    // Gains go first; when they fail, the offsets are not written.
    if (!chip.SetFrontEndGain(gain(0), gain(1), gain(2))) return 0;
    return chip.SetFrontEndOffset(offset(0), offset(1), offset(2));
}

// A window of 0 by 3300 pixels at 300 dpi gives the reason "the page has nothing to scan: 0 x 3300
// pixels at 300 dpi".
int NothingToScan(int pixels, int lines, int resolution) {
    return Failed("the page has nothing to scan: " + std::to_string(pixels) + " x " + std::to_string(lines) +
                  " pixels at " + std::to_string(resolution) + " dpi");
}

}  // namespace n40
