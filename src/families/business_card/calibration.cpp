// Calibration of "Business Card": gray and colour, dark and white, at the 600 dpi of its one set.
#include <cstdint>

#include "chip/chip.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "chip/scan_setup.h"
#include "engine/calibration_run.h"
#include "engine/calibration_staging.h"
#include "engine/scanner_parts.h"
#include "families/business_card/calibration.h"
#include "families/pass_runner.h"
#include "families/rx410/pins.h"
#include "families/scan_params.h"
#include "platform/platform.h"

namespace n40 {

namespace {

constexpr double kBusinessCardTrimShare = 0.15;
constexpr int kBusinessCardUsedLines = 720;  // lines reduced after the skipped ones
constexpr std::uint32_t kBetweenPassesSleepMs = 100;

// Gray is measured in true gray, the mix the family's gray pages are scanned in (mono channel 0).
int ProgramGray(ScannerParts& parts, const ScanSetupRecord& record, int lamp) {
    if (!parts.chip.SetupScan(&record)) return 0;
    DrivePin(parts.chip, kRX410Pins.infraredLight, 0);
    if (!SetPassFrontEnd(parts, *parts.params, PassLight::kGray)) return 0;
    parts.chip.WriteField(kGrayDefaultChannel, 1);
    return parts.chip.SetLamp(0, lamp) ? 1 : 0;
}
int ProgramGrayDark(ScannerParts& parts, const ScanSetupRecord& record, int) { return ProgramGray(parts, record, 0); }
int ProgramGrayWhite(ScannerParts& parts, const ScanSetupRecord& record, int) { return ProgramGray(parts, record, 1); }

int ProgramColour(ScannerParts& parts, const ScanSetupRecord& record, int lamp) {
    if (!parts.chip.SetupScan(&record)) return 0;
    DrivePin(parts.chip, kRX410Pins.infraredLight, 0);
    if (!SetPassFrontEnd(parts, *parts.params, PassLight::kColour)) return 0;
    return parts.chip.SetLamp(0, lamp) ? 1 : 0;
}
int ProgramColourDark(ScannerParts& parts, const ScanSetupRecord& record, int) { return ProgramColour(parts, record, 0); }
int ProgramColourWhite(ScannerParts& parts, const ScanSetupRecord& record, int) { return ProgramColour(parts, record, 1); }

void EndBusinessCardPass(ScannerParts& parts) {
    parts.chip.EndScan();
    parts.chip.WaitMotorStop();
    parts.chip.SetLamp(0, 0);
}

constexpr AsicPassStyle kBusinessCardPasses = {
    .channel = 0,
    .averageBelow301 = false,
    .share = kBusinessCardTrimShare,
    .lowDropIsW = true,
    .colourWhiteLineOrder = false,
    .scanStart = kRX410Pins.scanStart,
    .end = EndBusinessCardPass,
};

struct CardPass {
    PassLight light;
    ReferenceKind kind;
    PassProgram program;
};
// Gray and colour, each dark and then white: the references of the gray and the colour pages.
constexpr CardPass kCardPasses[] = {
    {PassLight::kGray, ReferenceKind::kDark, ProgramGrayDark},
    {PassLight::kGray, ReferenceKind::kWhite, ProgramGrayWhite},
    {PassLight::kColour, ReferenceKind::kDark, ProgramColourDark},
    {PassLight::kColour, ReferenceKind::kWhite, ProgramColourWhite},
};

}  // namespace

int CEngineBusinessCard::Calibrate() {
    if (!DeviceHandleOpen(parts_) || !parts_.params) return 0;
    CScanParams& params = *parts_.params;
    // The four references replace the earlier set together, or not at all.
    CalibrationStaging staging(parts_);
    if (!staging.Held()) return CalibrationFailed(parts_, kDataFolderBusy);
    params.Select600();
    for (const CardPass& pass : kCardPasses) {
        if (&pass != kCardPasses) platform::SystemClock().Sleep(kBetweenPassesSleepMs);
        params.SetCalibrationLines(params.GetStartLine() + kBusinessCardUsedLines);
        if (!PrepareDevice() || !CalibrationPassBoundary(parts_)) return 0;
        if (!RunAsicPass(parts_, kBusinessCardPasses, pass.light, pass.kind, pass.program)) return 0;
    }
    return CommitCalibration(staging) ? 1 : CalibrationFailed(parts_, kReferencesNotPlaced);
}

// Brings the chip into a known state before a reference pass.
int CEngineBusinessCard::PrepareDevice() {
    parts_.chip.SoftReset();
    return parts_.chip.InitChip() ? 1 : CalibrationFailed(parts_, kChipNotReady);
}

}  // namespace n40
