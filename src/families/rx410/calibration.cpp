// Calibration of the RX410 models: twelve ASIC-direct reference passes at 300 and 600 dpi.
#include <cstdint>

#include "chip/chip.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "chip/scan_setup.h"
#include "engine/calibration_run.h"
#include "engine/calibration_staging.h"
#include "engine/scanner_parts.h"
#include "families/pass_runner.h"
#include "families/rx410/calibration.h"
#include "families/rx410/pins.h"
#include "families/scan_hardware.h"
#include "families/scan_params.h"
#include "platform/platform.h"
#include "usb/usb_device.h"

namespace n40 {

namespace {

constexpr double kRX410TrimShare = 0.15;
constexpr std::uint32_t kPrepareSleepMs = 100;
constexpr std::uint32_t kEndingSleepMs = 200;
constexpr int kSheetBackSteps = 10000;
constexpr float kSheetBackSpeed = 600.0f;

// The set-up select pin tells the board whether the pass runs above 300 dpi.
void SelectResolutionPin(ScannerParts& parts, int resolution) { DrivePin(parts.chip, kRX410Pins.setupSelect, resolution > 300 ? 1 : 0); }

void InfraredLightOff(ScannerParts& parts) { DrivePin(parts.chip, kRX410Pins.infraredLight, 0); }

CScanParams& Params(ScannerParts& parts) { return *parts.params; }

int ProgramColourDark(ScannerParts& parts, const ScanSetupRecord& record, int resolution) {
    if (!parts.chip.SetLamp(0, 0)) return 0;
    if (!parts.chip.SetupScan(&record)) return 0;
    if (!SetPassFrontEnd(parts, Params(parts), PassLight::kColour)) return 0;
    InfraredLightOff(parts);
    SelectResolutionPin(parts, resolution);
    return 1;
}

int ProgramColourWhite(ScannerParts& parts, const ScanSetupRecord& record, int resolution) {
    if (!parts.chip.SetupScan(&record)) return 0;
    if (!SetPassFrontEnd(parts, Params(parts), PassLight::kColour)) return 0;
    InfraredLightOff(parts);
    SelectResolutionPin(parts, resolution);
    return parts.chip.SetLamp(0, 1) ? 1 : 0;
}

int ProgramGray(ScannerParts& parts, const ScanSetupRecord& record, int resolution, int lamp) {
    if (!parts.chip.SetupScan(&record)) return 0;
    InfraredLightOff(parts);
    if (!SetPassFrontEnd(parts, Params(parts), PassLight::kGray)) return 0;
    parts.chip.WriteField(kGrayDefaultChannel, 1);
    SelectResolutionPin(parts, resolution);
    return parts.chip.SetLamp(0, lamp) ? 1 : 0;
}
int ProgramGrayDark(ScannerParts& parts, const ScanSetupRecord& record, int resolution) { return ProgramGray(parts, record, resolution, 0); }
int ProgramGrayWhite(ScannerParts& parts, const ScanSetupRecord& record, int resolution) { return ProgramGray(parts, record, resolution, 1); }

// The infrared passes keep the lamp off; the white one lights the infrared light instead.
int ProgramInfrared(ScannerParts& parts, const ScanSetupRecord& record, int resolution, int light) {
    if (!parts.chip.SetupScan(&record)) return 0;
    if (!parts.chip.SetLamp(0, 0)) return 0;
    if (!SetPassFrontEnd(parts, Params(parts), PassLight::kInfrared)) return 0;
    DrivePin(parts.chip, kRX410Pins.infraredLight, light);
    SelectResolutionPin(parts, resolution);
    return 1;
}
int ProgramInfraredDark(ScannerParts& parts, const ScanSetupRecord& record, int resolution) { return ProgramInfrared(parts, record, resolution, 0); }
int ProgramInfraredWhite(ScannerParts& parts, const ScanSetupRecord& record, int resolution) {
    return ProgramInfrared(parts, record, resolution, 1);
}

// After the reading: stop the scan and the motor, let the sheet settle, drive a sheet still at the
// paper sensor back out, lamp off, soft reset.
void EndRX410Pass(ScannerParts& parts) {
    parts.chip.EndScan();
    parts.chip.WaitMotorStop();
    platform::SystemClock().Sleep(kEndingSleepMs);
    int noPaper = 0;
    // A sensor that cannot be read counts as paper present, as in the family's feed back.
    if (!parts.chip.ReadPaperSensor(&noPaper)) noPaper = 0;
    if (noPaper == 0) {
        if (parts.hardware) parts.hardware->MoveMotor(0, kSheetBackSteps, 0, kSheetBackSpeed);
        parts.chip.WaitPaperOut();
    }
    parts.chip.SetLamp(0, 0);
    parts.chip.SoftReset();
}

constexpr AsicPassStyle kRX410Passes = {
    .channel = 0,
    .averageBelow301 = true,
    .share = kRX410TrimShare,
    .lowDropIsW = false,
    .colourWhiteLineOrder = true,
    .scanStart = kRX410Pins.scanStart,
    .end = EndRX410Pass,
};

// The calibration sheet leaves the way it came, while the device is still there to move it.
void FeedSheetBack(ScannerParts& parts) {
    if (parts.device && parts.device->IsOpen() && parts.hardware) parts.hardware->FeedBack();
}

// The six passes of one resolution, in order; the colour white pass is CalibrateColourWhite.
struct RX410Pass {
    PassLight light;
    ReferenceKind kind;
    PassProgram program;
};
constexpr RX410Pass kResolutionPasses[] = {
    {PassLight::kColour, ReferenceKind::kDark, ProgramColourDark},
    {PassLight::kColour, ReferenceKind::kWhite, ProgramColourWhite},
    {PassLight::kGray, ReferenceKind::kDark, ProgramGrayDark},
    {PassLight::kGray, ReferenceKind::kWhite, ProgramGrayWhite},
    {PassLight::kInfrared, ReferenceKind::kDark, ProgramInfraredDark},
    {PassLight::kInfrared, ReferenceKind::kWhite, ProgramInfraredWhite},
};

}  // namespace

int CEngineRX410::CalibrateColourWhite() {
    return RunAsicPass(parts_, kRX410Passes, PassLight::kColour, ReferenceKind::kWhite, ProgramColourWhite);
}

int CEngineRX410::Calibrate() {
    if (!DeviceHandleOpen(parts_) || !parts_.params) return 0;
    CScanParams& params = *parts_.params;
    // The twelve files replace the earlier set only when every pass has succeeded.
    CalibrationStaging staging(parts_);
    if (!staging.Held()) return CalibrationFailed(parts_, kDataFolderBusy);
    const auto prepare = [this] {
        platform::SystemClock().Sleep(kPrepareSleepMs);
        return PrepareDevice();
    };
    // The six passes of one resolution, each on the sheet fed back again, the chip prepared between.
    const auto resolutionPasses = [&]() -> int {
        for (const RX410Pass& pass : kResolutionPasses) {
            if (&pass != kResolutionPasses && !prepare()) return 0;
            FeedSheetBack(parts_);
            if (!CalibrationPassBoundary(parts_)) return 0;
            const bool colourWhite = pass.light == PassLight::kColour && pass.kind == ReferenceKind::kWhite;
            const int done = colourWhite ? CalibrateColourWhite()
                                         : RunAsicPass(parts_, kRX410Passes, pass.light, pass.kind, pass.program);
            if (!done) return 0;
        }
        return 1;
    };

    params.Select300();
    if (!PrepareDevice()) return 0;
    if (!resolutionPasses()) return 0;
    params.Select600();
    if (!prepare()) return 0;
    if (!resolutionPasses()) return 0;
    return CommitCalibration(staging) ? 1 : CalibrationFailed(parts_, kReferencesNotPlaced);
}

// Brings the chip into a known state before a reference pass.
int CEngineRX410::PrepareDevice() {
    parts_.chip.SoftReset();
    if (!parts_.chip.InitChip()) return CalibrationFailed(parts_, kChipNotReady);
    parts_.chip.WriteRegister(PortDirectionRegister(kRX410Pins.buttonPort), 0);  // all its pins are button inputs
    std::uint8_t unused = 0;
    parts_.chip.ReadRegister(kRX410Pins.buttonPort, &unused);
    return 1;
}

}  // namespace n40
