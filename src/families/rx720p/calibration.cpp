// Calibration of the "RX720P": sixteen ASIC-direct passes, one and two sides, and the joining of
// their references into the merged calibration file.
#include "families/rx720p/calibration.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "chip/chip.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "chip/scan_setup.h"
#include "engine/calibration_run.h"
#include "engine/calibration_staging.h"
#include "engine/progress.h"
#include "engine/scanner_parts.h"
#include "families/merged_calibration.h"
#include "families/pass_runner.h"
#include "families/rx720p/params.h"
#include "families/rx720p/pins.h"
#include "families/scan_hardware.h"
#include "families/scan_params.h"
#include "families/two_sided_pass.h"
#include "platform/durable_files.h"
#include "platform/platform.h"
#include "platform/unique_files.h"
#include "usb/usb_device.h"

namespace n40 {

namespace {

constexpr double kTrimShare = 0.1;
constexpr std::uint16_t kDarkBias = 512;
constexpr std::uint32_t kPassEndSleepMs = 100;
constexpr std::uint32_t kPrepareSleepMs = 100;
constexpr int kFeedInSteps = 1200;
constexpr int kSecondFeedInSteps = 60;
constexpr int kMaxPassPixels = 14000;
constexpr int kMaxPassLines = 1024;
constexpr std::size_t kN3 = CParamsRX720P::kShadingCounts.n300;
constexpr std::size_t kN6 = CParamsRX720P::kShadingCounts.n600;
constexpr std::size_t kMergedBytes = 56 * (kN3 + kN6);
constexpr char kMergedNotWritten[] = "the merged calibration file could not be written";
constexpr char kSheetNotMoved[] = "the motor did not move the calibration sheet";

void Sleep(std::uint32_t ms) { platform::SystemClock().Sleep(ms); }
CScanHardware& Hardware(ScannerParts& parts) { return *parts.hardware; }

void WriteSideGroup(ScannerParts& parts, bool twoSided, bool colour) {
    for (const SideBit& b : kSideBits) {
        parts.chip.WriteBits(b.reg, b.bit, 1, twoSided ? b.twoSided : b.oneSided);
        // Two-sided colour passes keep the gamma tables off right after the first bit.
        if (twoSided && colour && b.reg == kRegScanControl) parts.chip.WriteField(kGammaCorrection, 0);
    }
}

int SelectResolutionPin(ScannerParts& parts, int resolution) { return DrivePin(parts.chip, kRX720PPins.resolutionSelect, resolution > 300 ? 1 : 0); }

struct PassSpec {
    PassLight light;  // kColour or kGray
    ReferenceKind kind;
    bool twoSided;
};

// The register programming of a pass after a successful scan set-up (Chip::SetupScan), up to the scan start.
int Program(ScannerParts& parts, const PassSpec& p, int resolution) {
    CScanParams& params = *parts.params;
    const bool colour = p.light == PassLight::kColour;
    const int lamp = p.kind == ReferenceKind::kWhite ? 1 : 0;
    if (!p.twoSided) {
        if (!parts.chip.SelectFrontEndTimingA()) return 0;
        WriteSideGroup(parts, false, colour);
        if (colour) {
            parts.chip.WriteField(kGrayDefaultChannel, 0);
            Hardware(parts).IndicatorOn(0);
            if (!SetPassFrontEnd(parts, params, p.light)) return 0;
        } else {
            Hardware(parts).IndicatorOn(0);
            if (!SetPassFrontEnd(parts, params, p.light)) return 0;
            parts.chip.WriteField(kGrayDefaultChannel, 1);
        }
        SelectResolutionPin(parts, resolution);
        if (!parts.chip.SetLamp(0, lamp)) return 0;
    } else if (colour) {
        if (!parts.chip.SelectFrontEndTimingB()) return 0;
        parts.chip.WriteField(kGrayDefaultChannel, 0);
        Hardware(parts).IndicatorOn(0);
        if (!SetPassFrontEnd(parts, params, p.light)) return 0;
        if (lamp) {
            SelectResolutionPin(parts, resolution);
            if (!parts.chip.SetLamp(0, 1)) return 0;
        } else {
            if (!parts.chip.SetLamp(0, 0)) return 0;
            SelectResolutionPin(parts, resolution);
        }
    } else {
        if (!parts.chip.SelectFrontEndTimingB()) return 0;
        if (!SetPassFrontEnd(parts, params, p.light)) return 0;
        parts.chip.WriteField(kGrayDefaultChannel, 1);
        SelectResolutionPin(parts, resolution);
        if (!parts.chip.SetLamp(0, lamp)) return 0;
    }
    // The scan-start pin of this board is taken to 0 right before the start: a two-sided colour pass
    // writes its side group before it, a two-sided gray pass after it.
    const bool groupFirst = p.twoSided && colour;
    if (groupFirst) WriteSideGroup(parts, true, colour);
    DrivePin(parts.chip, kRX720PPins.scanStart, 0);
    if (p.twoSided && !groupFirst) WriteSideGroup(parts, true, colour);
    return 1;
}

void EndPass(ScannerParts& parts) {
    Hardware(parts).EndScanPage();
    Hardware(parts).EndScan();
    Sleep(kPassEndSleepMs);
}

int RunPass(ScannerParts& parts, const PassSpec& p) {
    CScanParams* params = parts.params;
    if (!params || !parts.hardware) return 0;
    const int n = params->GetShadingPixels();
    const int lines = params->GetCalibrationLines();
    const int resolution = params->GetResolution();
    if (n <= 0 || n > kMaxPassPixels || lines <= 0 || lines > kMaxPassLines) return 0;
    const std::size_t pixels = static_cast<std::size_t>(n);
    const int channels = p.light == PassLight::kColour ? 3 : 1;
    const std::size_t sides = p.twoSided ? 2 : 1;
    const std::size_t lineBytes = sides * pixels * static_cast<std::size_t>(channels);

    std::unique_ptr<std::uint8_t[]> lineBuffer(new (std::nothrow) std::uint8_t[lineBytes * static_cast<std::size_t>(lines)]());
    std::unique_ptr<std::uint16_t[]> scratch(new (std::nothrow) std::uint16_t[lineBytes]);
    std::unique_ptr<std::uint16_t[]> result(new (std::nothrow) std::uint16_t[3 * sides * pixels]);
    if (!lineBuffer || !scratch || !result) return 0;

    const ReferenceMode mode = channels == 3 ? ReferenceMode::kColour : ReferenceMode::kGray;
    const int code = params->GetResolutionCode();
    const ReferenceId id{p.kind, mode, p.twoSided ? ReferenceSides::kTwo : ReferenceSides::kOne, false, code};
    const ScanSetupRecord record = MakePassRecord(*params, p.light, 0, true);
    if (!parts.chip.SetupScan(&record) || !Program(parts, p, resolution)) {
        return CalibrationFailed(parts, "the scanner did not take the set-up of the " + PassName(id));
    }
    if (!parts.chip.StartScan()) return CalibrationFailed(parts, "the scanner did not start the " + PassName(id));
    const int read = p.twoSided ? ReadTwoSidedLines(parts, lineBuffer.get(), lines, pixels, channels)
                                : ReadPassLines(lineBuffer.get(), lines, lineBytes, parts.chip.DeliveredLineBytes(), ChipLines(parts.chip));
    const int sheet = read == lines ? CalibrationSheetSeen(parts, id) : 1;
    EndPass(parts);
    // References measured on lines that never arrived would shade every later scan wrongly.
    if (read != lines) return CalibrationFailed(parts, LinesMissing(id, read, lines));
    if (!sheet) return 0;

    PassReduction reduction;
    reduction.channels = channels;
    reduction.skip = std::max(params->GetStartLine(), 0);
    reduction.share = kTrimShare;
    reduction.darkBias = p.kind == ReferenceKind::kDark ? kDarkBias : 0;
    if (p.twoSided) {
        ReduceTwoSidedPass(lineBuffer.get(), lines, pixels, reduction, scratch.get(), result.get());
        const std::uint16_t* arrays[3] = {result.get(), result.get() + 2 * pixels, result.get() + 4 * pixels};
        if (!CheckCalibrationReferences(parts, id, arrays, channels, pixels, reduction.darkBias)) return 0;
        // The two-sided gray reference is one array.
        return WriteTwoSidedReference(parts, id, result.get(), pixels, channels == 3 ? 3 : 1)
                   ? 1
                   : CalibrationFailed(parts, ReferenceNotWritten(id));
    }
    ReducePass(lineBuffer.get(), lines, n, reduction, scratch.get(), result.get());
    const std::uint16_t* arrays[3] = {result.get(), result.get() + pixels, result.get() + 2 * pixels};
    if (!CheckCalibrationReferences(parts, id, arrays, 3, pixels, reduction.darkBias)) return 0;
    char name[kMaxPath];
    if (!ReferenceFileName(parts.folder, id, name)) {
        ShowFileError();
        return CalibrationFailed(parts, ReferenceNotWritten(id));
    }
    return WriteReferenceFile(parts, name, arrays, 3, pixels) ? 1 : CalibrationFailed(parts, ReferenceNotWritten(id));
}

struct SequenceStep {
    PassSpec pass;
    int resolution;
    int backMs;  // after the pass; 0: none (the 8th and 16th)
};
constexpr SequenceStep kSequence[16] = {
    {{PassLight::kGray, ReferenceKind::kWhite, false}, 300, 435},
    {{PassLight::kGray, ReferenceKind::kWhite, true}, 300, 435},
    {{PassLight::kGray, ReferenceKind::kWhite, false}, 600, 435},
    {{PassLight::kGray, ReferenceKind::kWhite, true}, 600, 435},
    {{PassLight::kColour, ReferenceKind::kWhite, false}, 300, 435},
    {{PassLight::kColour, ReferenceKind::kWhite, true}, 300, 435},
    {{PassLight::kColour, ReferenceKind::kWhite, false}, 600, 429},
    {{PassLight::kColour, ReferenceKind::kWhite, true}, 600, 0},
    {{PassLight::kGray, ReferenceKind::kDark, false}, 300, 435},
    {{PassLight::kGray, ReferenceKind::kDark, true}, 300, 435},
    {{PassLight::kGray, ReferenceKind::kDark, false}, 600, 435},
    {{PassLight::kGray, ReferenceKind::kDark, true}, 600, 435},
    {{PassLight::kColour, ReferenceKind::kDark, false}, 300, 435},
    {{PassLight::kColour, ReferenceKind::kDark, true}, 300, 435},
    {{PassLight::kColour, ReferenceKind::kDark, false}, 600, 435},
    {{PassLight::kColour, ReferenceKind::kDark, true}, 600, 0},
};

void SelectFor(ScannerParts& parts, int resolution, bool twoSided) {
    parts.settings.dualScan = twoSided ? 1 : 0;
    if (resolution > 300) {
        parts.params->Select600();
    } else {
        parts.params->Select300();
    }
}

// The moves of the sequence answer whether the sheet moved: references measured where the sheet
// did not go are not a calibration.
int StopMove(ScannerParts& parts) {
    const int enable = parts.chip.SetMotorEnable(0);
    const int steps = parts.chip.SetFeedSteps(1);
    const int stopped = parts.chip.WaitMotorStop();
    return enable && steps && stopped ? 1 : 0;
}

int MoveForward(ScannerParts& parts, int steps) {
    const int moved = Hardware(parts).MoveMotor(1, steps, 1, 600.0f) ? 1 : 0;
    Sleep(static_cast<std::uint32_t>(steps));
    return (moved & StopMove(parts)) ? 1 : CalibrationFailed(parts, kSheetNotMoved);
}

int MoveBack(ScannerParts& parts, int ms) {
    const int direction = parts.chip.SetSheetMove(1) ? 1 : 0;
    const int moved = Hardware(parts).MoveMotor(0, ms, 1, 400.0f) ? 1 : 0;
    Sleep(static_cast<std::uint32_t>(ms));
    const int stopped = StopMove(parts);
    const int forward = parts.chip.SetSheetMove(0) ? 1 : 0;
    return (direction & moved & stopped & forward) ? 1 : CalibrationFailed(parts, kSheetNotMoved);
}

// The merged file's parts in the order of its section table: per resolution gray white, gray dark,
// gray white two-sided, gray dark two-sided, then the same in colour.
std::vector<ReferenceId> MergedParts() {
    std::vector<ReferenceId> parts;
    for (int code : {3, 6}) {
        for (ReferenceMode mode : {ReferenceMode::kGray, ReferenceMode::kColour}) {
            for (ReferenceSides sides : {ReferenceSides::kOne, ReferenceSides::kTwo}) {
                for (ReferenceKind kind : {ReferenceKind::kWhite, ReferenceKind::kDark}) {
                    parts.push_back({kind, mode, sides, false, code});
                }
            }
        }
    }
    return parts;
}

}  // namespace

// Joins the sixteen single files into the merged file. Each is read whole and must be of exactly its
// section's size: one of another size is not this calibration's and would shift every later
// section. Within a calibration the parts are the files this run staged (never names in the shared
// folder, where another run's files may lie), and the merged file is staged in their place, to
// replace the earlier one when the staging commits; on its own, the files of the folder are joined
// and the merged file moved over the old one once complete. A failure is not reported to the user.
int JoinRX720PReferences(ScannerParts& parts) {
    CScanParams* params = parts.params;
    CalibrationStaging* staging = parts.staging;
    char merged[kMaxPath];
    if (!params || MergedCalibrationFileName(parts, merged) != 1) return 0;
    std::vector<std::uint8_t> data;
    data.reserve(kMergedBytes);
    std::vector<std::string> paths;
    for (const ReferenceId& part : MergedParts()) {
        CalibrationSection section{};
        section.offset = 0xFFFFFFFFu;
        params->FindSection(section, part.mode == ReferenceMode::kColour ? kSectionColour : kSectionGray,
                                  part.resolutionCode * 100, part.kind == ReferenceKind::kWhite ? 1 : 0,
                                  part.sides == ReferenceSides::kTwo ? 1 : 0);
        if (section.offset != data.size()) return 0;
        char path[kMaxPath];
        if (!ReferenceFileName(parts.folder, part, path)) return 0;
        const std::string source = staging ? staging->Staged(path) : std::string(path);
        std::vector<std::uint8_t> bytes;
        if (source.empty() || !ReadMergedFile(source.c_str(), section.size, &bytes)) return 0;
        data.insert(data.end(), bytes.begin(), bytes.end());
        paths.emplace_back(path);
    }
    if (data.size() != kMergedBytes) return 0;
    std::string temporary;
    std::FILE* out = platform::CreateUniqueFile(merged, platform::FileAccess::kShared, &temporary);
    if (!out) return 0;
    const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    const bool flushed = written && platform::FlushFile(out);
    const bool closed = std::fclose(out) == 0;
    if (!written || !flushed || !closed) {
        std::error_code error;
        std::filesystem::remove(temporary, error);
        return 0;
    }
    if (staging) {
        staging->Add(temporary, merged);
        for (const std::string& p : paths) staging->Drop(p);
        return 1;
    }
    std::error_code error;
    if (!platform::MoveReplacing(temporary, merged)) {
        std::filesystem::remove(temporary, error);
        return 0;
    }
    platform::FlushFolder(platform::FolderOf(merged));
    for (const std::string& p : paths) std::filesystem::remove(p, error);
    return 1;
}

int CEngineRX720P::CalibrateColourWhite() {
    return RunPass(parts_, {PassLight::kColour, ReferenceKind::kWhite, false});
}

int CEngineRX720P::Calibrate() {
    if (!DeviceHandleOpen(parts_) || !parts_.params || !parts_.hardware) return 0;
    // The sixteen files stay staged; the joining reads them there, and only the merged file comes
    // into place, when all passes and the joining have succeeded. A calibration that fails leaves the
    // earlier merged file, which keeps serving the scans, and no single file.
    CalibrationStaging staging(parts_);
    if (!staging.Held()) return CalibrationFailed(parts_, kDataFolderBusy);
    Hardware(parts_).LightPipeOff();
    ShowProgressRX720P();
    StepProgressRX720P(0);
    int result = MoveForward(parts_, kFeedInSteps);
    // Drawn in, the calibration sheet lies at the paper sensor for all sixteen passes.
    if (result) result = CalibrationSheetDrawnIn(parts_);
    Sleep(kPrepareSleepMs);
    SelectFor(parts_, 300, false);
    for (int i = 0; i < 16 && result; ++i) {
        const SequenceStep& step = kSequence[i];
        result = CalibrationPassBoundary(parts_);
        if (!result) break;
        SelectFor(parts_, step.resolution, step.pass.twoSided);
        PrepareDevice();
        const bool colourWhiteOneSide = step.pass.light == PassLight::kColour &&
                                        step.pass.kind == ReferenceKind::kWhite && !step.pass.twoSided;
        result = colourWhiteOneSide ? CalibrateColourWhite() : RunPass(parts_, step.pass);
        if (!result) break;
        const int pass = i + 1;
        if (pass == 8) {
            result = MoveForward(parts_, kSecondFeedInSteps);
            StepProgressRX720P(8);
            Sleep(kPrepareSleepMs);
            SelectFor(parts_, 300, false);
        } else if (pass < 16) {
            result = MoveBack(parts_, step.backMs);
            StepProgressRX720P(pass);
            Sleep(kPrepareSleepMs);
        }
    }
    if (result) {
        StepProgressRX720P(16);
        result = JoinRX720PReferences(parts_) ? 1 : CalibrationFailed(parts_, kMergedNotWritten);
    }
    if (result) result = CommitCalibration(staging, FileErrors::kSilent) ? 1 : CalibrationFailed(parts_, kReferencesNotPlaced);
    parts_.settings.dualScan = 0;
    CloseProgressRX720P();
    return result;
}

int CEngineRX720P::CalibrationNeeded() {
    if (!parts_.hardware) return 1;
    char merged[kMaxPath];
    if (MergedCalibrationFileName(parts_, merged) != 1) return 1;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(merged, error);
    if (!std::filesystem::is_regular_file(status)) return 1;
    return std::filesystem::file_size(merged, error) == kMergedBytes && !error ? 0 : 1;
}

namespace {

// The RX720P engine's key, read through the hardware control as it is: serial number (at most 14
// characters, no terminator added, not made safe for a file name) and product ID as "%04x". 1
// whatever the read reported, 0 when the scanner is closed. (The merged file's own name comes from
// ReadCalibrationKey, families/calibration_key.h, which does make it safe.)
int ReadRawEngineKey(ScannerParts& parts, char* serial, char* productHex) {
    if (!parts.device || !parts.device->IsOpen()) return 0;
    if (!serial || !productHex) return 0;
    std::int16_t vendorId = 0;
    std::int16_t productId = 0;
    char textA[47] = {};
    char textB[47] = {};
    if (parts.hardware) parts.hardware->ReadEEPROMInfo(&vendorId, &productId, textA, textB, serial, 1);
    std::snprintf(productHex, 5, "%04x", static_cast<unsigned>(static_cast<std::uint16_t>(productId)));
    return 1;
}

}  // namespace

int CEngineRX720P::GetCalibrationKey(char* serial, char* productHex) {
    return ReadRawEngineKey(parts_, serial, productHex);
}

}  // namespace n40
