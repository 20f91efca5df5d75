// Calibration of the "PageRider e3300": twelve page-request passes at 300, 600 and 1200 dpi with
// 16-bit samples, and their joining into the merged calibration file.
#include "chip/chip.h"
#include "families/pagerider/calibration.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "chip/chip_state.h"
#include "chip/data_path.h"
#include "engine/calibration_run.h"
#include "engine/calibration_staging.h"
#include "engine/data_folder.h"
#include "engine/progress.h"
#include "engine/reduction.h"
#include "engine/reference_files.h"
#include "engine/scanner_parts.h"
#include "families/calibration_key.h"
#include "families/image_block.h"
#include "families/pass_runner.h"
#include "families/scan_hardware.h"
#include "families/scan_params.h"

namespace n40 {

namespace {

constexpr int kSteps = 12;
constexpr double kTrimShare = 0.15;
constexpr std::uint16_t kDarkBias = 512;
// The column sort of the reduction holds at most this many samples per column.
constexpr int kMaxPassLines = 960;
constexpr std::size_t kJoiningBufferBytes = 0x100000;

// The request of a pass: 16-bit output, the set's resolution, one inch below the sheet's top.
PageRequest PassRequest(int imageType, int resolution) {
    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(imageType);
    r.outputMode = 2;
    r.resolution = static_cast<std::int16_t>(resolution);
    r.gamma = 10;
    r.highlight = 255;
    r.reserved62 = 1;
    r.threshold = 100;
    r.top = 100;
    return r;
}

ReferenceId PassReference(ReferenceKind kind, bool colour, int resolutionCode) {
    ReferenceId id;
    id.kind = kind;
    id.mode = colour ? ReferenceMode::kColour : ReferenceMode::kGray;
    id.sides = ReferenceSides::kOne;
    id.pageRiderMark = true;
    id.resolutionCode = resolutionCode;
    return id;
}

// One page-request pass at the selected resolution: the lamp as the kind needs, the page set-up
// with the calibration flag, the lines, the sheet fed back, the reduction and the reference file.
int RunPass(ScannerParts& parts, bool colour, ReferenceKind kind) {
    CScanParams* params = parts.params;
    CScanHardware* hardware = parts.hardware;
    if (!params || !hardware) return 0;
    const int n = params->GetShadingPixels();
    const int lines = params->GetCalibrationLines();
    const int channels = colour ? 3 : 1;
    if (n <= 0 || lines <= 0 || lines > kMaxPassLines) return 0;
    const std::size_t columns = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
    const std::size_t lineBytes = columns * 2;

    std::unique_ptr<std::uint16_t[]> buffer(new (std::nothrow) std::uint16_t[columns * static_cast<std::size_t>(lines)]());
    if (!buffer) return 0;
    const ReferenceId id = PassReference(kind, colour, params->GetResolutionCode());
    hardware->SetLampOn(kind == ReferenceKind::kWhite ? 1 : 0);
    const PageRequest request = PassRequest(colour ? kImageColour : kImageGray, params->GetResolution());
    int width = n;
    int height = lines;
    if (!hardware->StartScanPage(request, &width, &height, 1)) {
        return CalibrationFailed(parts, "the scanner did not start the " + PassName(id));
    }
    const std::size_t deviceLineBytes = parts.chip.State().scan.bytesPerLine;
    const int read = width == n && height == lines && deviceLineBytes == lineBytes
                         ? ReadPassLines(reinterpret_cast<std::uint8_t*>(buffer.get()), lines, lineBytes,
                                         deviceLineBytes, ChipLines(parts.chip))
                         : 0;
    const int sheet = read == lines ? CalibrationSheetSeen(parts, id) : 1;
    hardware->EndScanPage();
    hardware->EndScan();
    hardware->FeedBack();
    if (read != lines) return CalibrationFailed(parts, LinesMissing(id, read, lines));
    if (!sheet) return 0;

    // The samples arrive little-endian.
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < columns * static_cast<std::size_t>(lines); ++i) {
            buffer[i] = static_cast<std::uint16_t>((buffer[i] >> 8) | (buffer[i] << 8));
        }
    }
    std::unique_ptr<std::uint16_t[]> reduced(new (std::nothrow) std::uint16_t[columns]);
    std::unique_ptr<std::uint16_t[]> arrays(new (std::nothrow) std::uint16_t[3 * static_cast<std::size_t>(n)]);
    if (!reduced || !arrays) return 0;
    ReduceColumns(buffer.get(), columns, lines, static_cast<int>(columns), kTrimShare, false, reduced.get());
    buffer.reset();
    const std::size_t count = static_cast<std::size_t>(n);
    for (std::size_t x = 0; x < count; ++x) {
        for (std::size_t c = 0; c < 3; ++c) {
            arrays[c * count + x] = colour ? reduced[x * 3 + c] : reduced[x];
        }
    }
    if (kind == ReferenceKind::kDark) AddDarkBias(arrays.get(), 3 * count, kDarkBias);

    const std::uint16_t* planes[3] = {arrays.get(), arrays.get() + count, arrays.get() + 2 * count};
    if (!CheckCalibrationReferences(parts, id, planes, 3, count, kind == ReferenceKind::kDark ? kDarkBias : 0)) return 0;
    char path[kMaxPath];
    if (!ReferenceFileName(parts.folder, id, path)) return CalibrationFailed(parts, ReferenceNotWritten(id));
    return WriteReferenceFile(parts, path, planes, 3, count) ? 1 : CalibrationFailed(parts, ReferenceNotWritten(id));
}

// The four files of one resolution in the order of the merged file, and their section lookups.
struct JoinedFile {
    bool colour;
    ReferenceKind kind;
};
constexpr JoinedFile kJoinOrder[] = {
    {false, ReferenceKind::kWhite},
    {false, ReferenceKind::kDark},
    {true, ReferenceKind::kWhite},
    {true, ReferenceKind::kDark},
};

using Select = void (CScanParams::*)();
constexpr Select kSelections[] = {&CScanParams::Select300, &CScanParams::Select600, &CScanParams::Select1200};

bool IsPlainFileOfSize(const char* path, std::uintmax_t size) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) return false;
    const std::uintmax_t actual = fs::file_size(path, error);
    return !error && actual == size;
}

}  // namespace

std::size_t PageRiderMergedBytes(ScannerParts& parts) {
    CScanParams* params = parts.params;
    if (!params) return 0;
    std::size_t total = 0;
    for (Select select : kSelections) {
        (params->*select)();
        const int n = params->GetShadingPixels();
        if (n <= 0) return 0;
        total += 24 * static_cast<std::size_t>(n);
    }
    return total;
}

int JoinPageRiderReferences(ScannerParts& parts) {
    CScanParams* params = parts.params;
    if (!params) return 0;
    const std::size_t total = PageRiderMergedBytes(parts);
    if (total == 0 || total > kJoiningBufferBytes || total % 2 != 0) return 0;
    std::unique_ptr<std::uint16_t[]> joined(new (std::nothrow) std::uint16_t[kJoiningBufferBytes / 2]);
    if (!joined) return 0;
    CalibrationStaging* staging = parts.staging;

    char singles[12][kMaxPath];
    int singleCount = 0;
    for (Select select : kSelections) {
        (params->*select)();
        const std::size_t n = static_cast<std::size_t>(params->GetShadingPixels());
        const int code = params->GetResolutionCode();
        for (const JoinedFile& file : kJoinOrder) {
            CalibrationSection section{};
            section.offset = 0xFFFFFFFFu;
            params->FindSection(section, file.colour ? kSectionColour : kSectionGray, code * 100,
                                         file.kind == ReferenceKind::kWhite ? 1 : 0, 0);
            if (section.offset == 0xFFFFFFFFu || section.size != 6 * n || section.offset % 2 != 0 ||
                std::size_t{section.offset} + section.size > total) {
                return 0;
            }
            char (&path)[kMaxPath] = singles[singleCount++];
            if (!ReferenceFileName(parts.folder, PassReference(file.kind, file.colour, code), path)) return 0;
            // A calibration joins its own parts only, never files another run left under their names.
            const std::string source = staging ? staging->Staged(path) : std::string(path);
            // A single file of another size is not this calibration's: the joining stops.
            if (source.empty() || !IsPlainFileOfSize(source.c_str(), section.size)) return 0;
            std::FILE* in = std::fopen(source.c_str(), "rb");
            if (!in) return 0;
            auto* bytes = reinterpret_cast<std::uint8_t*>(joined.get()) + section.offset;
            const bool complete = std::fread(bytes, 1, section.size, in) == section.size;
            std::fclose(in);
            if (!complete) return 0;
        }
    }
    // The file is written as 16-bit values: put them into host order first.
    const std::size_t values = total / 2;
    auto* raw = reinterpret_cast<const std::uint8_t*>(joined.get());
    for (std::size_t i = 0; i < values; ++i) {
        const unsigned low = raw[2 * i];
        const unsigned high = raw[2 * i + 1];
        joined[i] = static_cast<std::uint16_t>(low | (high << 8));
    }

    char merged[kMaxPath];
    if (MergedCalibrationFileName(parts, merged) != 1) return 0;
    // Written under a unique name and moved over the earlier merged file only when complete; a failure
    // is not reported to the user.
    const std::uint16_t* whole[1] = {joined.get()};
    if (!WriteReferenceFile(parts, merged, whole, 1, values, FileErrors::kSilent)) return 0;
    for (int i = 0; i < singleCount; ++i) {
        if (staging) {
            staging->Drop(singles[i]);
        } else {
            std::remove(singles[i]);
        }
    }
    return 1;
}

int CEnginePageRider::GetCalibrationKey(char* serial, char* productHex) {
    if (!serial || !productHex || !DeviceHandleOpen(parts_)) return 0;
    char s[kCalibrationKeyBytes];
    char p[kCalibrationKeyBytes];
    const int ok = ReadCalibrationKey(parts_, s, p) == 1 ? 1 : 0;
    std::memcpy(serial, s, sizeof s);
    std::memcpy(productHex, p, sizeof p);
    return ok;
}

int CEnginePageRider::CalibrationNeeded() {
    if (!DeviceHandleOpen(parts_) || !parts_.params) return 1;
    char merged[kMaxPath];
    if (MergedCalibrationFileName(parts_, merged) != 1) return 1;
    return IsPlainFileOfSize(merged, PageRiderMergedBytes(parts_)) ? 0 : 1;
}

int CEnginePageRider::CalibrateColourWhite() { return RunPass(parts_, true, ReferenceKind::kWhite); }

int CEnginePageRider::Calibrate() {
    if (!DeviceHandleOpen(parts_) || !parts_.params || !parts_.hardware) return 0;
    CScanParams& params = *parts_.params;
    // The twelve single files are joined from this calibration's own staged files; only the merged
    // file comes into place, and only when every pass and the joining have succeeded. A calibration
    // that fails leaves the earlier merged file, and no single file, in the folder.
    CalibrationStaging staging(parts_);
    if (!staging.Held()) return CalibrationFailed(parts_, kDataFolderBusy);
    ShowProgress(kSteps);
    StepProgress(kSteps, 0);
    int result = 1;
    for (int r = 0; r < 3 && result; ++r) {
        (params.*kSelections[r])();
        if (r > 0) StepProgress(kSteps, 4 * r);
        for (int pass = 0; pass < 4 && result; ++pass) {
            result = CalibrationPassBoundary(parts_) ? RunPass(parts_, kJoinOrder[pass].colour, kJoinOrder[pass].kind) : 0;
            if (result && pass < 3) StepProgress(kSteps, 4 * r + pass + 1);
        }
    }
    if (result) {
        result = JoinPageRiderReferences(parts_) ? 1 : CalibrationFailed(parts_, "the merged calibration file could not be written");
    }
    if (result) result = CommitCalibration(staging, FileErrors::kSilent) ? 1 : CalibrationFailed(parts_, kReferencesNotPlaced);
    if (result) StepProgress(kSteps, kSteps);
    // The joining selects every set in turn; the last one stays, as after the passes.
    params.Select1200();
    parts_.hardware->SetLampOn(1);
    CloseProgress();
    return result;
}

}  // namespace n40
