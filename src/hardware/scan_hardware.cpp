// The motor move that the hardware families share, and their answer to a page with nothing to scan.
#include "chip/chip.h"
#include "hardware/scan_hardware.h"

#include <string>

#include "chip/motor.h"
#include "session/failure_reason.h"

namespace n40 {

namespace {
constexpr int kMoveDriveCode = 1;
}  // namespace

int CScanHardware::MoveMotorWithRamp(std::span<const float> ramp, int stepType, int direction, int steps, int fast,
                                     float speed) {
    if (ramp.empty()) return 0;
    const int count = static_cast<int>(ramp.size());
    int tableLength = 0;
    if (!InterimChip().SetTimeMultiplier(1)) return 0;
    if (!InterimChip().LoadFastTable(ramp.data(), count, speed, stepType, kMoveDriveCode, &tableLength)) return 0;
    // The scanning slope refuses a speed above the ramp's last entry.
    if (!InterimChip().LoadScanTable(ramp.data(), count, speed, stepType, kMoveDriveCode, &tableLength)) return 0;
    if (!InterimChip().SetMotorDirection(direction)) return 0;
    if (!InterimChip().SetFastFeed(fast)) return 0;
    if (!InterimChip().SetFeedSteps(static_cast<std::uint32_t>(steps))) return 0;
    if (!InterimChip().SetMotorEnable(1)) return 0;
    return InterimChip().StartMotor();
}

int NothingToScan(int pixels, int lines, int resolution) {
    return Failed("the page has nothing to scan: " + std::to_string(pixels) + " x " + std::to_string(lines) +
                  " pixels at " + std::to_string(resolution) + " dpi");
}

}  // namespace n40
