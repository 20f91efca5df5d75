// Paper moves of the two-sided families.
#include "chip/chip.h"
#include "families/two_sided_paper.h"

#include <cstdint>

#include "chip/motor.h"
#include "families/scan_hardware.h"
#include "platform/platform.h"

namespace n40 {
namespace {

constexpr std::uint32_t kCleanPauseMs = 100;
constexpr int kCleanRounds = 10;
constexpr int kCleanStrokeMs = 1200;

void Sleep(std::uint32_t ms) { platform::SystemClock().Sleep(ms); }
std::uint32_t AsMs(int ms) { return ms > 0 ? static_cast<std::uint32_t>(ms) : 0; }

}  // namespace

int StopFeedTwoSided(Chip& chip) {
    chip.SetMotorEnable(0);
    chip.SetFeedSteps(1);
    return chip.WaitMotorStop();
}

int TimedFeedTwoSided(Chip& chip, CScanHardware& hardware, int direction, int ms) {
    if (direction == 0) chip.SetSheetMove(1);
    hardware.MoveMotor(direction, ms, 1, 600.0f);
    Sleep(AsMs(ms));
    const int stopped = StopFeedTwoSided(chip);
    if (direction == 0) chip.SetSheetMove(0);
    return stopped;
}

int CleanTwoSided(CScanHardware& hardware, int firstStrokeMs) {
    hardware.FeedOn_S(firstStrokeMs);
    Sleep(kCleanPauseMs);
    for (int i = 0; i < kCleanRounds; ++i) {
        hardware.FeedOn_S(kCleanStrokeMs);
        Sleep(kCleanPauseMs);
        hardware.FeedBack_S(kCleanStrokeMs);
        Sleep(kCleanPauseMs);
    }
    return 1;
}

}  // namespace n40
