// norvex40-scan: scans sheets into PNG or BMP files through the library's public C interface only.
// `norvex40-scan --help` describes the command line; the exit codes are in options.h.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "image_output.h"
#include "norvex40.h"
#include "options.h"

#ifndef N40_VERSION
#define N40_VERSION "unknown"
#endif

namespace {

using namespace n40::scantool;

// ---- The simulated scanner -----------------------------------------------------------------------

constexpr char kSimulatorVariable[] = "NORVEX40_SIM";
constexpr char kBuiltInSheet[] = "chart";

// The simulator setting of --simulate: one scanner of the model's design at device index 0 with the
// built-in test chart or the named image in its feeder, behind a white calibration sheet when the
// scanner is to be calibrated first.
std::string SimulatorSetting(const ModelInfo& model, const std::string& sheet, bool calibrate) {
    return std::string(model.simulatedFamily) + "@0;sheets=" + (calibrate ? "white," : "") +
           (sheet.empty() ? kBuiltInSheet : sheet);
}

// The library reads the setting once, at its first use; this runs before any library call.
void SelectSimulator(const std::string& setting) {
#if defined(_WIN32)
    _putenv_s(kSimulatorVariable, setting.c_str());
#else
    setenv(kSimulatorVariable, setting.c_str(), 1);
#endif
}

// A sheet image may carry the simulator's "@DPI" suffix; the file itself must be readable.
bool SheetFileExists(const std::string& sheet) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(sheet, ec)) return true;
    const std::size_t at = sheet.rfind('@');
    if (at == std::string::npos || at + 1 == sheet.size()) return false;
    if (sheet.find_first_not_of("0123456789", at + 1) != std::string::npos) return false;
    return std::filesystem::is_regular_file(sheet.substr(0, at), ec);
}

// ---- Messages ------------------------------------------------------------------------------------

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "norvex40-scan: %s\n", message.c_str());
    return code;
}

// A bar on stderr, redrawn when the percentage changes.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    void Update(long long done, long long total) {
        if (!enabled_ || total <= 0) return;
        const int percent = static_cast<int>(std::clamp(done * 100 / total, 0LL, 100LL));
        if (percent == shown_) return;
        shown_ = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void Finish() {
        if (enabled_ && shown_ >= 0) std::fputc('\n', stderr);
        shown_ = -1;
    }

private:
    bool enabled_;
    int shown_ = -1;
};

// ---- Interruption --------------------------------------------------------------------------------

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

// ---- The page request ----------------------------------------------------------------------------

// The paper scanned before the window and thrown away, as the library's own file scan does: the scan
// line lies 0.18 inch behind the rollers that draw the sheet in.
constexpr int kLeadInHundredths = 18;
// Lines per block read; even, so that a doubled resolution delivers whole blocks.
constexpr int kBlockLines = 64;
// A family that doubles the image may deliver up to twice the rows and twice the bytes per row of
// what the block asked for; the block buffer leaves room for that.
constexpr int kBlockRoom = 4;

int BitsPerPixel(Mode mode) {
    switch (mode) {
    case Mode::kColor: return 24;
    case Mode::kLineart: return 1;
    case Mode::kGray:
    case Mode::kInfrared: return 8;
    }
    return 8;
}

// A page request with the library's defaults and the options' type, resolution, threshold and
// window; `extraBottom` hundredths more paper at the end.
PageRequest BuildRequest(const Options& o, int extraBottom) {
    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(o.mode);
    r.resolution = static_cast<std::int16_t>(o.resolution);
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.threshold = static_cast<std::int16_t>(o.threshold);
    r.monoChannel = 2;
    r.top = static_cast<std::int16_t>(o.top);
    r.left = static_cast<std::int16_t>(o.left);
    r.bottom = static_cast<std::int16_t>(std::min(o.top + o.height + extraBottom, 32767));
    r.right = static_cast<std::int16_t>(o.left + o.width);
    return r;
}

// ---- Reading a page ------------------------------------------------------------------------------

enum class PageResult { kScanned, kNoSheet, kFailed };

std::string BlockError(int code) {
    switch (code) {
    case -2: return "the driver ran out of memory";
    case -5: return "the scanner does not support this mode";
    case -6: return "reading from the scanner failed";
    case -7: return "the scanner is not open";
    default: return "the scanner delivered no image lines (code " + std::to_string(code) + ")";
    }
}

// The library hands each block over with its last line first and colour pixels as blue, green,
// red (the order of a Windows bitmap); the page is kept top row first in red, green, blue.
void AppendBlock(const std::uint8_t* block, int rows, std::size_t rowBytes, bool colour,
                 std::vector<std::uint8_t>* page) {
    for (int r = rows - 1; r >= 0; --r) {
        const std::uint8_t* row = block + static_cast<std::size_t>(r) * rowBytes;
        const std::size_t at = page->size();
        page->insert(page->end(), row, row + rowBytes);
        if (!colour) continue;
        for (std::size_t x = at; x + 2 < page->size(); x += 3) std::swap((*page)[x], (*page)[x + 2]);
    }
}

class BlockReader {
public:
    BlockReader(PageRequest* request, int width, int height, int bitsPerPixel)
        : request_(request), width_(width), height_(height), rowBytes_(PackedRowBytes(width, bitsPerPixel)),
          colour_(bitsPerPixel == 24), buffer_(rowBytes_ * kBlockLines * kBlockRoom) {}

    std::size_t RowBytes() const { return rowBytes_; }

    // Reads up to `count` lines; appends them to `page` unless it is null. Returns the lines read, or
    // -1 with *error set when the scanner failed before delivering any. A short block ends the read.
    long long Read(long long count, std::vector<std::uint8_t>* page, ProgressBar* progress, long long progressBase,
                   long long progressTotal, std::string* error) {
        long long done = 0;
        while (done < count && !gInterrupted) {
            const int wanted = static_cast<int>(std::min<long long>(kBlockLines, count - done));
            const int got = IO_GetImageBlock(buffer_.data(), wanted, request_, width_, height_);
            if (got <= 0) {
                if (done > 0) break;
                *error = BlockError(got);
                return -1;
            }
            const int rows = static_cast<int>(std::min<long long>({got, kBlockLines * kBlockRoom, count - done}));
            if (page) AppendBlock(buffer_.data(), rows, rowBytes_, colour_, page);
            done += rows;
            if (progress) progress->Update(progressBase + done, progressTotal);
            if (got < wanted) break;
        }
        return done;
    }

private:
    PageRequest* request_;
    int width_;
    int height_;
    std::size_t rowBytes_;
    bool colour_;
    std::vector<std::uint8_t> buffer_;
};

// One page through the order of calls of the interface: start, page size, page start, the lead-in,
// the paper check, the lines, then the sheet out forwards (so that a batch moves on to the next).
PageResult ScanPage(const Options& o, Image* image, std::string* error) {
    if (IO_StartScan() != 1) {
        *error = "the scanner did not start";
        return PageResult::kFailed;
    }
    PageRequest request = BuildRequest(o, kLeadInHundredths);
    int width = 0;
    int height = 0;
    const int leadIn = o.resolution * kLeadInHundredths / 100;
    PageResult result = PageResult::kFailed;
    if (IO_GetPageDimension(&request, &width, &height) != 1 || height <= leadIn) {
        *error = "the scanner refused the window";
    } else if (IO_StartScanPage(&request, &width, &height) == 0) {
        *error = "the scanner did not start the page";
    } else {
        const int bits = BitsPerPixel(o.mode);
        BlockReader reader(&request, width, height, bits);
        ProgressBar progress(o.progress);
        const long long skipped = reader.Read(leadIn, nullptr, &progress, 0, height, error);
        if (skipped == leadIn && !IO_IsPaperOn()) {
            result = PageResult::kNoSheet;
        } else if (skipped == leadIn) {
            image->width = width;
            image->bitsPerPixel = bits;
            image->resolution = o.resolution;
            image->pixels.clear();
            image->pixels.reserve(reader.RowBytes() * static_cast<std::size_t>(height - leadIn));
            const long long lines = reader.Read(height - leadIn, &image->pixels, &progress, leadIn, height, error);
            image->height = static_cast<int>(std::max(lines, 0LL));
            if (lines > 0) result = PageResult::kScanned;
        } else if (skipped >= 0) {
            *error = "the scanner delivered no image lines";
        }
        progress.Finish();
    }
    if (gInterrupted) {
        *error = "interrupted";
        result = PageResult::kFailed;
    }
    IO_EndScanPage();
    if (result == PageResult::kScanned) IO_FeedPage();
    IO_EndScan();
    return result;
}

// ---- Post-processing -----------------------------------------------------------------------------

void CropDarkBorders(Image* image) {
    std::vector<std::uint8_t> cropped(image->pixels.size());
    int width = 0;
    int height = 0;
    IO_ImageCutBlack(image->pixels.data(), image->width, image->height, image->bitsPerPixel, cropped.data(), &width,
                     &height);
    if (width <= 0 || width > image->width || height != image->height) return;
    image->width = width;
    cropped.resize(image->RowBytes() * static_cast<std::size_t>(height));
    image->pixels = std::move(cropped);
}

void ApplyTransforms(const Options& o, Image* image) {
    if (o.crop) CropDarkBorders(image);
    if (o.rotate180) IO_rotateImg180(image->pixels.data(), image->width, image->height, image->bitsPerPixel);
    if (o.mirror) IO_rotateImgMirrorH(image->pixels.data(), image->width, image->height, image->bitsPerPixel);
}

// ---- One output file -----------------------------------------------------------------------------

// The library's own file scan writes the bitmap itself; it serves a plain bitmap of one sheet.
bool UsesLibraryBitmap(const Options& o, Format format) {
    return format == Format::kBmp && !o.batch && !o.crop && !o.rotate180 && !o.mirror && !o.progress;
}

// The library writes its bitmap by name, so it writes into a folder that only this user can reach;
// the bitmap then goes into the output file through the tool's own descriptor.
int ScanWithLibraryBitmap(const Options& o, PendingFile& file) {
    std::string error;
    std::optional<ScratchFolder> scratch = ScratchFolder::Create(file.Target(), &error);
    if (!scratch) return Fail(kExitNotWritable, error);
    const std::string page = scratch->FilePath("page.bmp");
    PageRequest request = BuildRequest(o, 0);
    int width = 0;
    int height = 0;
    if (IO_ScanImage(&request, page.c_str(), &width, &height) != 1) {
        return Fail(kExitScanFailed, "scan failed: the scanner did not deliver the page");
    }
    if (gInterrupted) return Fail(kExitScanFailed, "scan failed: interrupted");
    if (!file.CopyFrom(page, &error) || !file.Commit(&error)) return Fail(kExitNotWritable, error);
    return kExitOk;
}

// Scans one sheet into `target`. *noSheet tells a batch that the feeder was empty.
int ScanSheet(const Options& o, const std::string& target, bool* noSheet) {
    *noSheet = false;
    const Format format = *FormatFor(o.format, target);
    std::string error;
    std::optional<PendingFile> file = PendingFile::Create(target, &error);
    if (!file) return Fail(kExitNotWritable, error);
    if (UsesLibraryBitmap(o, format)) return ScanWithLibraryBitmap(o, *file);

    Image image;
    switch (ScanPage(o, &image, &error)) {
    case PageResult::kFailed: return Fail(kExitScanFailed, "scan failed: " + error);
    case PageResult::kNoSheet: *noSheet = true; return kExitScanFailed;
    case PageResult::kScanned: break;
    }
    ApplyTransforms(o, &image);
    if (!file->Write(image, format, &error) || !file->Commit(&error)) {
        return Fail(kExitNotWritable, error);
    }
    return kExitOk;
}

// ---- The run -------------------------------------------------------------------------------------

// Draws the calibration progress window as a bar of 40 characters on stderr (right = -1: closed).
void N40_CDECL DrawCalibrationProgress(int right, int width) {
    constexpr int kBarChars = 40;
    if (right < 0) {
        std::fputc('\n', stderr);
        return;
    }
    const int filled = width > 0 ? std::clamp(right, 0, width) * kBarChars / width : 0;
    std::fprintf(stderr, "\rcalibrating [%.*s%*s] %3d%%", filled, "########################################",
                 kBarChars - filled, "", width > 0 ? std::clamp(right, 0, width) * 100 / width : 0);
    std::fflush(stderr);
}

int OpenScanner(const Options& o) {
    if (IO_HasScanner(o.model.c_str()) != 1) {
        return Fail(kExitNoScanner, "no scanner found (model " + o.model + ")");
    }
    if (o.calibrate) {
        IO_SetProgressCallback(DrawCalibrationProgress);
        const int calibrated = IO_CalibrateScanner(0);
        IO_SetProgressCallback(nullptr);
        if (calibrated != 1) return Fail(kExitScanFailed, "calibration failed");
        // The calibration sheet leaves the scanner; the document follows it.
        IO_FeedPage();
    } else if (IO_IsCalibrationNeeded() == 1) {
        std::fprintf(stderr, "norvex40-scan: note: the scanner is not calibrated (--calibrate calibrates it)\n");
    }
    return kExitOk;
}

int RunBatch(const Options& o) {
    int sheets = 0;
    for (;;) {
        const std::string target = BatchFileName(o.batchPattern, sheets + 1);
        bool noSheet = false;
        const int code = ScanSheet(o, target, &noSheet);
        if (noSheet) break;
        if (code != kExitOk) return code;
        ++sheets;
        std::fprintf(stderr, "norvex40-scan: sheet %d: %s\n", sheets, target.c_str());
    }
    if (sheets == 0) return Fail(kExitScanFailed, "scan failed: no sheet in the feeder");
    std::fprintf(stderr, "norvex40-scan: %d sheet%s scanned; the feeder is empty\n", sheets, sheets == 1 ? "" : "s");
    return kExitOk;
}

int Run(const Options& o) {
    if (o.simulate) {
        if (!o.simulateSheet.empty() && !SheetFileExists(o.simulateSheet)) {
            return Fail(kExitBadOption, "--simulate: cannot read the sheet image " + o.simulateSheet);
        }
        SelectSimulator(SimulatorSetting(*FindModel(o.model), o.simulateSheet, o.calibrate));
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    if (const int code = OpenScanner(o); code != kExitOk) return code;
    if (o.batch) return RunBatch(o);
    bool noSheet = false;
    const int code = ScanSheet(o, o.output, &noSheet);
    return noSheet ? Fail(kExitScanFailed, "scan failed: no sheet in the feeder") : code;
}

}  // namespace

int main(int argc, char** argv) {
    const ParseResult parsed = ParseCommandLine(argc, argv);
    switch (parsed.action) {
    case Action::kHelp: std::fputs(UsageText().c_str(), stdout); return kExitOk;
    case Action::kVersion: std::printf("norvex40-scan %s\n", N40_VERSION); return kExitOk;
    case Action::kListModels:
        for (const ModelInfo& model : Models()) std::printf("%s\n", model.name);
        return kExitOk;
    case Action::kError: return Fail(parsed.exitCode, parsed.error);
    case Action::kScan: break;
    }
    return Run(parsed.options);
}
