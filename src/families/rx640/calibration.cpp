// Calibration of the "RX640": twelve page-request reference passes at 300 and 600 dpi, joined into
// the calibration image of its flash.
#include "chip/chip.h"
#include "families/rx640/calibration.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "chip/chip_state.h"
#include "chip/data_path.h"
#include "engine/calibration_run.h"
#include "engine/calibration_staging.h"
#include "engine/progress.h"
#include "engine/reference_files.h"
#include "engine/scanner_parts.h"
#include "families/image_block.h"
#include "families/pass_runner.h"
#include "families/rx640/hardware.h"
#include "families/rx640/params.h"
#include "families/scan_hardware.h"
#include "families/scan_params.h"

namespace n40 {

namespace {

constexpr int kSteps = 12;
constexpr double kTrimShare = 0.15;
constexpr std::uint16_t kDarkBias = 512;
constexpr int kMaxPassLines = 960;  // the reduction's column limit of this engine
constexpr int kMaxPassPixels = 65535;

constexpr std::size_t kImageBytes =
    36 * (static_cast<std::size_t>(CParamsRX640::kShadingCounts.n300) + CParamsRX640::kShadingCounts.n600);

struct PassKind {
    PassLight light;
    ReferenceKind kind;
};

// Per resolution, in this order; also the order of the sections in the image.
constexpr PassKind kPasses[6] = {
    {PassLight::kGray, ReferenceKind::kWhite},     {PassLight::kGray, ReferenceKind::kDark},
    {PassLight::kColour, ReferenceKind::kWhite},   {PassLight::kColour, ReferenceKind::kDark},
    {PassLight::kInfrared, ReferenceKind::kWhite}, {PassLight::kInfrared, ReferenceKind::kDark},
};

std::int16_t ImageTypeOf(PassLight light) {
    switch (light) {
        case PassLight::kColour: return kImageColour;
        case PassLight::kInfrared: return kImageInfrared;
        case PassLight::kGray: break;
    }
    return kImageGray;
}

int SectionKindOf(PassLight light) {
    switch (light) {
        case PassLight::kColour: return kSectionColour;
        case PassLight::kInfrared: return kSectionInfrared;
        case PassLight::kGray: break;
    }
    return kSectionGray;
}

ReferenceMode ModeOf(PassLight light) {
    switch (light) {
        case PassLight::kColour: return ReferenceMode::kColour;
        case PassLight::kInfrared: return ReferenceMode::kInfrared;
        case PassLight::kGray: break;
    }
    return ReferenceMode::kGray;
}

// The strip as the page set-up reads it: the light's image type, the selected set's resolution,
// neutral gamma and full highlight, the default threshold; the window at the strip's origin.
PageRequest StripRequest(PassLight light, int resolution) {
    PageRequest r;
    std::memset(&r, 0, sizeof r);
    r.imageType = ImageTypeOf(light);
    r.resolution = static_cast<std::int16_t>(resolution);
    r.gamma = 10;
    r.highlight = 255;
    r.reserved62 = 1;
    r.threshold = 100;
    return r;
}

// One reference pass: scan the strip through the page set-up, reduce it, write the reference file and
// put the three arrays into the image at their section. 1 on success.
int RunPagePass(ScannerParts& parts, const PassKind& pass, std::uint8_t* image) {
    CScanParams* params = parts.params;
    CScanHardware* hardware = parts.hardware;
    if (!params || !hardware) return 0;
    int pixels = params->GetShadingPixels();
    int lines = params->GetCalibrationLines();
    const int resolution = params->GetResolution();
    if (pixels <= 0 || pixels > kMaxPassPixels || lines <= 0 || lines > kMaxPassLines || resolution <= 0) return 0;
    const auto n = static_cast<std::size_t>(pixels);

    CalibrationSection section{};
    section.size = 0;
    params->FindSection(section, SectionKindOf(pass.light), params->GetResolutionCode() * 100,
                             pass.kind == ReferenceKind::kWhite ? 1 : 0, 0);
    if (section.size != 6 * n || section.offset + std::size_t{section.size} > kImageBytes) return 0;

    const int channels = pass.light == PassLight::kColour ? 3 : 1;
    const std::size_t lineBytes = n * static_cast<std::size_t>(channels);
    std::unique_ptr<std::uint8_t[]> lineBuffer(new (std::nothrow) std::uint8_t[lineBytes * lines]());
    std::unique_ptr<std::uint16_t[]> scratch(new (std::nothrow) std::uint16_t[lineBytes]);
    std::unique_ptr<std::uint16_t[]> result(new (std::nothrow) std::uint16_t[3 * n]);
    if (!lineBuffer || !scratch || !result) return 0;

    const ReferenceId id{pass.kind, ModeOf(pass.light), ReferenceSides::kOne, false, params->GetResolutionCode()};
    hardware->SetLampOn(pass.kind == ReferenceKind::kWhite ? 1 : 0);
    hardware->SetReverse(0, 0);
    const PageRequest request = StripRequest(pass.light, resolution);
    if (!hardware->StartScanPage(request, &pixels, &lines, 1)) {
        return CalibrationFailed(parts, "the scanner did not start the " + PassName(id));
    }
    // The set-up keeps the strip's size; lines beyond the buffer are not a strip of this pass.
    if (pixels != static_cast<int>(n) || lines > params->GetCalibrationLines() || lines <= 0) {
        hardware->EndScanPage();
        hardware->EndScan();
        return CalibrationFailed(parts, "the scanner set up another strip than the " + PassName(id) + "'s");
    }
    const int read = ReadPassLines(lineBuffer.get(), lines, lineBytes, parts.chip.State().scan.bytesPerLine, ChipLines(parts.chip));
    const int sheet = read == lines ? CalibrationSheetSeen(parts, id) : 1;
    hardware->EndScanPage();
    hardware->EndScan();
    hardware->FeedBack();
    // A page-request pass fails on a line that did not arrive.
    if (read != lines) return CalibrationFailed(parts, LinesMissing(id, read, lines));
    if (!sheet) return 0;

    PassReduction reduction;
    reduction.channels = channels;
    reduction.skip = 0;
    reduction.share = kTrimShare;
    reduction.lowDropIsW = false;
    reduction.darkBias = pass.kind == ReferenceKind::kDark ? kDarkBias : 0;
    ReducePass(lineBuffer.get(), lines, pixels, reduction, scratch.get(), result.get());
    lineBuffer.reset();

    const std::uint16_t* arrays[3] = {result.get(), result.get() + n, result.get() + 2 * n};
    if (!CheckCalibrationReferences(parts, id, arrays, 3, n, reduction.darkBias)) return 0;
    char name[kMaxPath];
    if (!ReferenceFileName(parts.folder, id, name)) {
        ShowFileError();
        return CalibrationFailed(parts, ReferenceNotWritten(id));
    }
    if (!WriteReferenceFile(parts, name, arrays, 3, n)) return CalibrationFailed(parts, ReferenceNotWritten(id));

    // The image holds the file's bytes: three arrays, little-endian.
    std::uint8_t* out = image + section.offset;
    for (std::size_t i = 0; i < 3 * n; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(result[i]);
        out[2 * i + 1] = static_cast<std::uint8_t>(result[i] >> 8);
    }
    return 1;
}

// The six passes of the selected resolution, stepping the bar after each of the first five from
// `firstStep` on.
int RunResolution(ScannerParts& parts, std::uint8_t* image, int firstStep) {
    for (int p = 0; p < 6; ++p) {
        if (!CalibrationPassBoundary(parts) || !RunPagePass(parts, kPasses[p], image)) return 0;
        if (p < 5) StepProgress(kSteps, firstStep + p);
    }
    return 1;
}

// The flash answers a program it ignored (write-protected part) with success; only reading back
// shows whether the image is there.
bool ReadsBack(CScanHardware& hardware, const std::uint8_t* image) {
    std::unique_ptr<std::uint8_t[]> back(new (std::nothrow) std::uint8_t[kImageBytes]);
    if (!back) return false;
    if (hardware.ReadFlash(back.get(), static_cast<int>(kCalibrationImageAddress), static_cast<int>(kImageBytes)) != 1) {
        return false;
    }
    return std::memcmp(back.get(), image, kImageBytes) == 0;
}

}  // namespace

int CEngineRX640::Calibrate() {
    if (!DeviceHandleOpen(parts_) || !parts_.params || !parts_.hardware) return 0;
    CScanParams& params = *parts_.params;
    CScanHardware& hardware = *parts_.hardware;
    // The reference files replace the earlier set only once the flash holds the new image.
    CalibrationStaging staging(parts_);
    if (!staging.Held()) return CalibrationFailed(parts_, kDataFolderBusy);

    ShowProgress(kSteps);
    StepProgress(kSteps, 0);
    int result = 0;
    // The image is joined from the passes as they go; the files written beside it are the same bytes.
    std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[kImageBytes]());
    if (image) {
        params.Select300();
        if (RunResolution(parts_, image.get(), 1)) {
            params.Select600();
            StepProgress(kSteps, 6);
            if (RunResolution(parts_, image.get(), 7)) {
                // The write erases the old marker first; the new one goes in only over a complete image
                // that reads back as written.
                if (hardware.WriteFlash(image.get(), static_cast<int>(kCalibrationImageAddress),
                                        static_cast<int>(kImageBytes)) == 1 &&
                    ReadsBack(hardware, image.get()) &&
                    hardware.WriteFlashBlock(kCalibrationMarker, static_cast<int>(kCalibrationMarkerAddress),
                                             sizeof kCalibrationMarker) == 1 &&
                    CalibrationNeeded() == 0) {
                    result = CommitCalibration(staging) ? 1 : CalibrationFailed(parts_, kReferencesNotPlaced);
                } else {
                    CalibrationFailed(parts_, "the calibration could not be written into the scanner's flash memory");
                }
                StepProgress(kSteps, 12);
            }
        }
    }
    hardware.SetLampOn(1);
    CloseProgress();
    return result;
}

int CEngineRX640::CalibrationNeeded() {
    std::uint8_t marker[sizeof kCalibrationMarker] = {};
    if (!parts_.hardware ||
        parts_.hardware->ReadFlashBlock(marker, static_cast<int>(kCalibrationMarkerAddress), sizeof marker) != 1) {
        return 1;
    }
    return std::memcmp(marker, kCalibrationMarker, sizeof marker) == 0 ? 0 : 1;
}

}  // namespace n40
