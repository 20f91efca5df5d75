// Calibration of the "Norvex40": eight two-sided page-request passes.
#include "chip/chip.h"
#include "families/norvex40/calibration.h"

#include <cstring>
#include <memory>
#include <new>

#include "chip/data_path.h"
#include "chip/motor.h"
#include "engine/calibration_run.h"
#include "engine/calibration_staging.h"
#include "engine/progress.h"
#include "engine/scanner_parts.h"
#include "families/pass_runner.h"
#include "families/scan_hardware.h"
#include "families/scan_params.h"
#include "families/two_sided_pass.h"
#include "platform/platform.h"

namespace n40 {

namespace {

// Calibrates both sides of the scanner in eight reference passes, four at 300 dpi and then four at
// 600. Calibrate draws the sheet in and hands each pass to RunPass, which scans a strip through
// the ordinary page set-up, reduces its lines to one set of values and writes them as a reference.
// The resolution reaches RunPass only through the shared parameter set, so a selection must come
// before the passes that depend on it. CommitCalibration runs only after all eight passes
// succeeded.
constexpr int kSteps = 8;
constexpr int kFeedInMs = 1600;
constexpr int kBackMs = 600;
constexpr double kTrimShare = 0.15;
constexpr std::uint16_t kDarkBias = 1024;
// Together with the line limit this bounds the strip buffer: 2 x 14000 x 3 bytes a line times 960
// lines is 80,640,000 bytes.
constexpr int kMaxPassPixels = 14000;
constexpr int kMaxPassLines = 960;

struct Pass {
    bool colour;
    ReferenceKind kind;
};
// Run once per resolution through (k - 1) % 4, so pass 5 starts again with white gray. Dark colour
// has to stay last: its 600-dpi file is the marker of a finished calibration.
constexpr Pass kPasses[] = {
    {false, ReferenceKind::kWhite}, {false, ReferenceKind::kDark}, {true, ReferenceKind::kWhite}, {true, ReferenceKind::kDark}};

// One two-sided strip through the page set-up: read, convert, reduce, write.
int RunPass(ScannerParts& parts, const Pass& pass) {
    CScanHardware* hw = parts.hardware;
    CScanParams* params = parts.params;
    if (!hw || !params) return 0;
    const int n = params->GetShadingPixels();
    const int lines = params->GetCalibrationLines();
    if (n <= 0 || n > kMaxPassPixels || lines <= 0 || lines > kMaxPassLines) return 0;
    const std::size_t pixels = static_cast<std::size_t>(n);
    const int channels = pass.colour ? 3 : 1;
    const std::size_t lineBytes = 2 * pixels * static_cast<std::size_t>(channels);

    std::unique_ptr<std::uint8_t[]> lineBuffer(new (std::nothrow) std::uint8_t[lineBytes * static_cast<std::size_t>(lines)]());
    std::unique_ptr<std::uint16_t[]> scratch(new (std::nothrow) std::uint16_t[lineBytes]);
    // Three arrays of 2N values, one value per side and pixel, in a gray pass too, because the
    // check and the write below take three.
    std::unique_ptr<std::uint16_t[]> result(new (std::nothrow) std::uint16_t[6 * pixels]);
    if (!lineBuffer || !scratch || !result) return 0;

    hw->SetLampOn(pass.kind == ReferenceKind::kWhite ? 1 : 0);
    PageRequest request;
    std::memset(&request, 0, sizeof request);
    request.imageType = pass.colour ? 4 : 1;
    request.outputMode = 0;
    request.resolution = static_cast<std::int16_t>(params->GetResolution());
    request.gamma = 10;
    request.highlight = 255;
    request.reserved62 = 1;
    request.threshold = 100;
    request.top = 0;
    request.reserved82[0] = 1;
    const ReferenceId id{pass.kind, pass.colour ? ReferenceMode::kColour : ReferenceMode::kGray, ReferenceSides::kTwo,
                         false, params->GetResolutionCode()};
    int width = n;
    int height = lines;
    if (!hw->StartScanPage(request, &width, &height, 1)) {
        return CalibrationFailed(parts, "the scanner did not start the " + PassName(id));
    }
    // The strip must be the one asked for: the reduction reads N pixels of every line.
    const int read = width == n && height == lines ? ReadTwoSidedLines(parts, lineBuffer.get(), lines, pixels, channels) : -1;
    // Asked while the scan is still running, and only after a full read; otherwise 1 stands in, so
    // that the missing lines are what gets reported. The scan is ended before either result is
    // acted on.
    const int sheet = read == lines ? CalibrationSheetSeen(parts, id) : 1;
    parts.chip.EndScan();
    parts.chip.WaitMotorStop();
    hw->EndScan();
    if (read != lines) return CalibrationFailed(parts, LinesMissing(id, read, lines));
    if (!sheet) return 0;

    PassReduction reduction;
    reduction.channels = channels;
    reduction.skip = 0;
    reduction.share = kTrimShare;
    reduction.darkBias = pass.kind == ReferenceKind::kDark ? kDarkBias : 0;
    ReduceTwoSidedPass(lineBuffer.get(), lines, pixels, reduction, scratch.get(), result.get());
    lineBuffer.reset();
    const std::uint16_t* arrays[3] = {result.get(), result.get() + 2 * pixels, result.get() + 4 * pixels};
    if (!CheckCalibrationReferences(parts, id, arrays, 3, pixels, reduction.darkBias)) return 0;
    return WriteTwoSidedReference(parts, id, result.get(), pixels, 3) ? 1 : CalibrationFailed(parts, ReferenceNotWritten(id));
}

}  // namespace

int CEngineNorvex40::Calibrate() {
    if (!DeviceHandleOpen(parts_) || !parts_.params || !parts_.hardware) return 0;
    CScanParams& params = *parts_.params;
    CScanHardware& hw = *parts_.hardware;
    // Taken before any paper moves, so a busy data folder ends the calibration with the sheet
    // untouched.
    CalibrationStaging staging(parts_);
    if (!staging.Held()) return CalibrationFailed(parts_, kDataFolderBusy);

    ShowProgress(kSteps);
    StepProgress(kSteps, 0);
    hw.FeedOn_S(kFeedInMs);
    params.Select300();
    // Drawn in, the calibration sheet lies at the paper sensor for all eight passes.
    int result = CalibrationSheetDrawnIn(parts_);
    for (int k = 1; k <= kSteps && result; ++k) {
        // The page set-up refuses to start on this board unless the flag is 1.
        parts_.settings.dualScan = 1;
        // The parameter set reads the dual-scan flag when it is selected.
        if (k == 1) params.Select300();
        result = CalibrationPassBoundary(parts_) ? RunPass(parts_, kPasses[(k - 1) % 4]) : 0;
        if (!result) break;
        // Passes 5 to 8 run at 600 dpi; the flag is already 1 here, so the light values are taken
        // over too.
        if (k == 4) params.Select600();
        StepProgress(kSteps, k);
        if (k < kSteps) hw.FeedBack_S(kBackMs);
    }
    // Reached after a failed pass as well: a dark pass leaves the lamp off, and the sheet still
    // has to come out.
    hw.SetLampOn(1);
    CloseProgress();
    hw.FeedPage();
    hw.AuxOutputOff();
    if (!result) return 0;
    return CommitCalibration(staging) ? 1 : CalibrationFailed(parts_, kReferencesNotPlaced);
}

}  // namespace n40
