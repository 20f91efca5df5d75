// Calibration of the RX410 models: twelve ASIC-direct reference passes at 300 and 600 dpi.
#include <cstdint>

#include "chip/chip.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "chip/scan_setup.h"
#include "engine/asic_pass.h"
#include "engine/calibration_run.h"
#include "engine/calibration_staging.h"
#include "engine/engine_rx410.h"
#include "hardware/board_pins_rx410.h"
#include "hardware/scan_hardware.h"
#include "params/scan_params.h"
#include "platform/platform.h"
#include "session/slots.h"
#include "usb/usb_device.h"

namespace n40 {

namespace {

constexpr double kRX410TrimShare = 0.15;
constexpr std::uint32_t kPrepareSleepMs = 100;
constexpr std::uint32_t kEndingSleepMs = 200;
constexpr int kSheetBackSteps = 10000;
constexpr float kSheetBackSpeed = 600.0f;

// The set-up select pin tells the board whether the pass runs above 300 dpi.
void SelectResolutionPin(int resolution) { DrivePin(kRX410Pins.setupSelect, resolution > 300 ? 1 : 0); }

void InfraredLightOff() { DrivePin(kRX410Pins.infraredLight, 0); }

CScanParams& Params() { return *g_slots.params; }

int ProgramColourDark(const ScanSetupRecord& record, int resolution) {
    if (!InterimChip().SetLamp(0, 0)) return 0;
    if (!InterimChip().SetupScan(&record)) return 0;
    if (!SetPassFrontEnd(Params(), PassLight::kColour)) return 0;
    InfraredLightOff();
    SelectResolutionPin(resolution);
    return 1;
}

int ProgramColourWhite(const ScanSetupRecord& record, int resolution) {
    if (!InterimChip().SetupScan(&record)) return 0;
    if (!SetPassFrontEnd(Params(), PassLight::kColour)) return 0;
    InfraredLightOff();
    SelectResolutionPin(resolution);
    return InterimChip().SetLamp(0, 1) ? 1 : 0;
}

int ProgramGray(const ScanSetupRecord& record, int resolution, int lamp) {
    if (!InterimChip().SetupScan(&record)) return 0;
    InfraredLightOff();
    if (!SetPassFrontEnd(Params(), PassLight::kGray)) return 0;
    InterimChip().WriteField(kGrayDefaultChannel, 1);
    SelectResolutionPin(resolution);
    return InterimChip().SetLamp(0, lamp) ? 1 : 0;
}
int ProgramGrayDark(const ScanSetupRecord& record, int resolution) { return ProgramGray(record, resolution, 0); }
int ProgramGrayWhite(const ScanSetupRecord& record, int resolution) { return ProgramGray(record, resolution, 1); }

// The infrared passes keep the lamp off; the white one lights the infrared light instead.
int ProgramInfrared(const ScanSetupRecord& record, int resolution, int light) {
    if (!InterimChip().SetupScan(&record)) return 0;
    if (!InterimChip().SetLamp(0, 0)) return 0;
    if (!SetPassFrontEnd(Params(), PassLight::kInfrared)) return 0;
    DrivePin(kRX410Pins.infraredLight, light);
    SelectResolutionPin(resolution);
    return 1;
}
int ProgramInfraredDark(const ScanSetupRecord& record, int resolution) { return ProgramInfrared(record, resolution, 0); }
int ProgramInfraredWhite(const ScanSetupRecord& record, int resolution) {
    return ProgramInfrared(record, resolution, 1);
}

// After the reading: stop the scan and the motor, let the sheet settle, drive a sheet still at the
// paper sensor back out, lamp off, soft reset.
void EndRX410Pass() {
    InterimChip().EndScan();
    InterimChip().WaitMotorStop();
    platform::SystemClock().Sleep(kEndingSleepMs);
    int noPaper = 0;
    // A sensor that cannot be read counts as paper present, as in the family's feed back.
    if (!InterimChip().ReadPaperSensor(&noPaper)) noPaper = 0;
    if (noPaper == 0) {
        if (g_slots.hardware) g_slots.hardware->MoveMotor(0, kSheetBackSteps, 0, kSheetBackSpeed);
        InterimChip().WaitPaperOut();
    }
    InterimChip().SetLamp(0, 0);
    InterimChip().SoftReset();
}

constexpr AsicPassStyle kRX410Passes = {
    .channel = 0,
    .averageBelow301 = true,
    .share = kRX410TrimShare,
    .lowDropIsW = false,
    .colourWhiteLineOrder = true,
    .end = EndRX410Pass,
};

// The calibration sheet leaves the way it came, while the device is still there to move it.
void FeedSheetBack() {
    if (g_slots.device && g_slots.device->IsOpen() && g_slots.hardware) g_slots.hardware->FeedBack();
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
    return RunAsicPass(kRX410Passes, PassLight::kColour, ReferenceKind::kWhite, ProgramColourWhite);
}

int CEngineRX410::Calibrate() {
    if (!DeviceHandleOpen() || !g_slots.params) return 0;
    CScanParams& params = *g_slots.params;
    // The twelve files replace the earlier set only when every pass has succeeded.
    CalibrationStaging staging;
    if (!staging.Held()) return CalibrationFailed(kDataFolderBusy);
    const auto prepare = [this] {
        platform::SystemClock().Sleep(kPrepareSleepMs);
        return PrepareDevice();
    };
    // The six passes of one resolution, each on the sheet fed back again, the chip prepared between.
    const auto resolutionPasses = [&]() -> int {
        for (const RX410Pass& pass : kResolutionPasses) {
            if (&pass != kResolutionPasses && !prepare()) return 0;
            FeedSheetBack();
            if (!CalibrationPassBoundary()) return 0;
            const bool colourWhite = pass.light == PassLight::kColour && pass.kind == ReferenceKind::kWhite;
            const int done = colourWhite ? CalibrateColourWhite()
                                         : RunAsicPass(kRX410Passes, pass.light, pass.kind, pass.program);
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
    return CommitCalibration(staging) ? 1 : CalibrationFailed(kReferencesNotPlaced);
}

}  // namespace n40
