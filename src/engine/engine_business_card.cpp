// Calibration of "Business Card": a gray dark and a gray white pass at 600 dpi.
#include <cstdint>

#include "asic/data_path.h"
#include "asic/motor.h"
#include "asic/registers.h"
#include "asic/scan_setup.h"
#include "engine/asic_pass.h"
#include "engine/calibration_staging.h"
#include "engine/engine_business_card.h"
#include "hardware/board_pins_rx410.h"
#include "params/scan_params.h"
#include "platform/platform.h"
#include "session/slots.h"

namespace n40 {

namespace {

constexpr double kBusinessCardTrimShare = 0.15;
constexpr int kBusinessCardUsedLines = 720;  // lines reduced after the skipped ones
constexpr std::uint32_t kBetweenPassesSleepMs = 100;

int ProgramGray(const ScanSetupRecord& record, int lamp) {
    if (!AsicSetupScan(&record)) return 0;
    DrivePin(kRX410Pins.infraredLight, 0);
    if (!SetPassFrontEnd(*g_slots.params, PassLight::kGray)) return 0;
    return AsicSetLamp(0, lamp) ? 1 : 0;
}
int ProgramGrayDark(const ScanSetupRecord& record, int) { return ProgramGray(record, 0); }
int ProgramGrayWhite(const ScanSetupRecord& record, int) { return ProgramGray(record, 1); }

void EndBusinessCardPass() {
    AsicEndScan();
    AsicWaitMotorStop();
    AsicSetLamp(0, 0);
}

constexpr AsicPassStyle kBusinessCardPasses = {
    .channel = 1,
    .averageBelow301 = false,
    .share = kBusinessCardTrimShare,
    .lowDropIsW = true,
    .colourWhiteLineOrder = false,
    .end = EndBusinessCardPass,
};

}  // namespace

int CEngineBusinessCard::Calibrate() {
    if (!DeviceHandleOpen() || !g_slots.params) return 0;
    CScanParams& params = *g_slots.params;
    // Dark and white replace the earlier pair together, or not at all.
    CalibrationStaging staging;
    if (!staging.Held()) return 0;
    params.Select600();
    params.SetCalibrationLines(params.GetStartLine() + kBusinessCardUsedLines);
    if (!PrepareDevice()) return 0;
    if (!RunAsicPass(kBusinessCardPasses, PassLight::kGray, ReferenceKind::kDark, ProgramGrayDark)) return 0;
    platform::SystemClock().Sleep(kBetweenPassesSleepMs);
    params.SetCalibrationLines(params.GetStartLine() + kBusinessCardUsedLines);
    if (!PrepareDevice()) return 0;
    if (!RunAsicPass(kBusinessCardPasses, PassLight::kGray, ReferenceKind::kWhite, ProgramGrayWhite)) return 0;
    return CommitCalibration(staging);
}

}  // namespace n40
