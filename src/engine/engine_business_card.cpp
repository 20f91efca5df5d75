// Calibration of "Business Card": gray and colour, dark and white, at the 600 dpi of its one set.
#include <cstdint>

#include "chip/chip.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "chip/scan_setup.h"
#include "engine/asic_pass.h"
#include "engine/calibration_run.h"
#include "engine/calibration_staging.h"
#include "engine/engine_business_card.h"
#include "hardware/board_pins_rx410.h"
#include "params/scan_params.h"
#include "platform/platform.h"
#include "session/slots.h"

namespace n40 {

namespace {

// Runs a dark and then a white gray pass through RunAsicPass, which is handed the routine that
// programs the chip and a style with the routine that ends the pass. The staging object lives for
// the whole of Calibrate, so a return of 0 at any step drops what was staged and the earlier pair
// stays. PrepareDevice soft-resets the chip before each pass, so each one programs its set-up,
// pin, front end and lamp anew.
constexpr double kBusinessCardTrimShare = 0.15;
constexpr int kBusinessCardUsedLines = 720;  // lines reduced after the skipped ones
constexpr std::uint32_t kBetweenPassesSleepMs = 100;

// Gray is measured in true gray, the mix the family's gray pages are scanned in (mono channel 0).
int ProgramGray(const ScanSetupRecord& record, int lamp) {
    if (!InterimChip().SetupScan(&record)) return 0;
    DrivePin(kRX410Pins.infraredLight, 0);
    if (!SetPassFrontEnd(*g_slots.params, PassLight::kGray)) return 0;
    InterimChip().WriteField(kGrayDefaultChannel, 1);
    return InterimChip().SetLamp(0, lamp) ? 1 : 0;
}
int ProgramGrayDark(const ScanSetupRecord& record, int) { return ProgramGray(record, 0); }
int ProgramGrayWhite(const ScanSetupRecord& record, int) { return ProgramGray(record, 1); }

int ProgramColour(const ScanSetupRecord& record, int lamp) {
    if (!InterimChip().SetupScan(&record)) return 0;
    DrivePin(kRX410Pins.infraredLight, 0);
    if (!SetPassFrontEnd(*g_slots.params, PassLight::kColour)) return 0;
    return InterimChip().SetLamp(0, lamp) ? 1 : 0;
}
int ProgramColourDark(const ScanSetupRecord& record, int) { return ProgramColour(record, 0); }
int ProgramColourWhite(const ScanSetupRecord& record, int) { return ProgramColour(record, 1); }

void EndBusinessCardPass() {
    InterimChip().EndScan();
    InterimChip().WaitMotorStop();
    InterimChip().SetLamp(0, 0);
}

constexpr AsicPassStyle kBusinessCardPasses = {
    .channel = 0,
    .averageBelow301 = false,
    .share = kBusinessCardTrimShare,
    .lowDropIsW = true,
    .colourWhiteLineOrder = false,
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
    if (!DeviceHandleOpen() || !g_slots.params) return 0;
    CScanParams& params = *g_slots.params;
    // The four references replace the earlier set together, or not at all.
    CalibrationStaging staging;
    if (!staging.Held()) return CalibrationFailed(kDataFolderBusy);
    params.Select600();
    for (const CardPass& pass : kCardPasses) {
        if (&pass != kCardPasses) platform::SystemClock().Sleep(kBetweenPassesSleepMs);
        params.SetCalibrationLines(params.GetStartLine() + kBusinessCardUsedLines);
        if (!PrepareDevice() || !CalibrationPassBoundary()) return 0;
        if (!RunAsicPass(kBusinessCardPasses, pass.light, pass.kind, pass.program)) return 0;
    }
    return CommitCalibration(staging) ? 1 : CalibrationFailed(kReferencesNotPlaced);
}

}  // namespace n40
