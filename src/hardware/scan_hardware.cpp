// The motor move that the hardware families share, and their answer to a page with nothing to scan.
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
    if (!AsicSetTimeMultiplier(1)) return 0;
    if (!AsicLoadFastTable(ramp.data(), count, speed, stepType, kMoveDriveCode, &tableLength)) return 0;
    // The scanning slope refuses a speed above the ramp's last entry.
    if (!AsicLoadScanTable(ramp.data(), count, speed, stepType, kMoveDriveCode, &tableLength)) return 0;
    if (!AsicSetMotorDirection(direction)) return 0;
    if (!AsicSetFastFeed(fast)) return 0;
    if (!AsicSetFeedSteps(static_cast<std::uint32_t>(steps))) return 0;
    if (!AsicSetMotorEnable(1)) return 0;
    return AsicStartMotor();
}

int NothingToScan(int pixels, int lines, int resolution) {
    return Failed("the page has nothing to scan: " + std::to_string(pixels) + " x " + std::to_string(lines) +
                  " pixels at " + std::to_string(resolution) + " dpi");
}

}  // namespace n40
