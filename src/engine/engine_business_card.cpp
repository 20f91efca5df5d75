// Calibration of "Business Card": a gray dark and a gray white pass at 600 dpi.
#include <cstdint>

#include "asic/data_path.h"
#include "asic/motor.h"
#include "asic/registers.h"
#include "asic/scan_setup.h"
#include "engine/asic_pass.h"
#include "engine/calibration_staging.h"
#include "engine/engine_business_card.h"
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
    AsicWriteBits(0x35, 7, 1, 1);  // infrared light off
    AsicWriteBits(0x32, 7, 1, 0);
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

int RunGrayPass(ReferenceKind kind) {
    AsicPassPlan plan;
    plan.light = PassLight::kGray;
    plan.kind = kind;
    plan.channel = 1;
    plan.averageBelow301 = false;
    plan.reduction.share = kBusinessCardTrimShare;
    plan.reduction.lowDropIsW = true;
    plan.reduction.darkBias = 0;
    plan.program = kind == ReferenceKind::kWhite ? ProgramGrayWhite : ProgramGrayDark;
    plan.end = EndBusinessCardPass;
    return RunAsicPass(plan);
}

}  // namespace

int CEngineBusinessCard::Calibrate() {
    if (!DeviceHandleOpen() || !g_slots.params) return 0;
    CScanParams& params = *g_slots.params;
    // Dark and white replace the earlier pair together, or not at all.
    CalibrationStaging staging;
    params.Select600();
    params.SetCalibrationLines(params.GetStartLine() + kBusinessCardUsedLines);
    if (!PrepareDevice()) return 0;
    if (!RunGrayPass(ReferenceKind::kDark)) return 0;
    platform::SystemClock().Sleep(kBetweenPassesSleepMs);
    params.SetCalibrationLines(params.GetStartLine() + kBusinessCardUsedLines);
    if (!PrepareDevice()) return 0;
    if (!RunGrayPass(ReferenceKind::kWhite)) return 0;
    return CommitCalibration(staging);
}

}  // namespace n40
