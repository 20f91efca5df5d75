// norvex40-scan: scans sheets into image files or onto standard output through the library's public
// C interface only. `norvex40-scan --help` describes the command line; the exit codes are in options.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "calibration.h"
#include "device_list.h"
#include "entry.h"
#include "image_output.h"
#include "norvex40.h"
#include "options.h"
#include "page_scan.h"
#include "simulation.h"

#ifndef N40_VERSION
#define N40_VERSION "unknown"
#endif

namespace {

using namespace n40::scantool;
namespace fs = std::filesystem;

using n40::frontend::kOutOfMemory;

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "norvex40-scan: %s\n", message.c_str());
    return code;
}

bool gVerbose = false;

void Note(const std::string& message) {
    if (gVerbose) std::fprintf(stderr, "norvex40-scan: %s\n", message.c_str());
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}


// ---- Interruption --------------------------------------------------------------------------------

// Ctrl-C (or a termination request) sets the flag; every loop of the scan and every encoder checks
// it, so the run ends promptly with the sheet ejected and no file left. A calibration in progress is
// asked to stop at its next pass boundary (IO_AbortScan only sets flags, as a handler may), which
// keeps the earlier calibration. A second one, while the first is being handled, ends the process at
// once after removing the file being written.
volatile std::sig_atomic_t gInterrupted = 0;
char gPendingPath[4096] = {};

extern "C" void OnInterrupt(int) {
    if (gInterrupted) {
        if (gPendingPath[0]) ::unlink(gPendingPath);
        ::_exit(kExitInterrupted);
    }
    gInterrupted = 1;
    IO_AbortScan();
}

void TrackPending(const PendingFile* file) {
    const std::string path = file ? file->TemporaryPath() : std::string();
    gPendingPath[0] = 0;
    if (path.size() < sizeof gPendingPath) std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
}

// ---- Progress ------------------------------------------------------------------------------------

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

// The calibration's progress, as passes done of passes to do. Engines with a progress window report
// it through the library's progress callback; the others run their passes without one, and each of
// their passes writes one reference file, which this watches appear in the data folders.
class CalibrationProgress {
public:
    explicit CalibrationProgress(const ModelInfo& model) : model_(model), tty_(::isatty(2) == 1) {}

    void Start() {
        Show(0);
        if (model_.calibrationWindow) {
            current_ = this;
            IO_SetProgressCallback(OnWindow);
            return;
        }
        started_ = fs::file_time_type::clock::now();
        // Without a thread to spare the calibration runs as well, only its bar stays where it is.
        try {
            watcher_ = std::thread([this] { Watch(); });
        } catch (const std::system_error&) {
        }
    }
    void Stop(bool succeeded) {
        if (model_.calibrationWindow) {
            IO_SetProgressCallback(nullptr);
            current_ = nullptr;
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopping_ = true;
            }
            wake_.notify_all();
            if (watcher_.joinable()) watcher_.join();
        }
        if (succeeded) Show(model_.calibrationPasses);
        std::lock_guard<std::mutex> lock(mutex_);
        if (tty_ && shown_ >= 0) std::fputc('\n', stderr);
    }

private:
    static void N40_CDECL OnWindow(int right, int width) {
        CalibrationProgress* self = current_;
        if (!self || right < 0 || width <= 0) return;
        self->Show(static_cast<int>(1LL * std::clamp(right, 0, width) * self->model_.calibrationPasses / width));
    }

    // Reference files written since the start: the passes done.
    int CountReferences() const {
        std::set<std::string> written;
        const std::string roots[] = {Environment("NORVEX40_APPDATA"), Environment("XDG_DATA_HOME"),
                                     Environment("HOME").empty() ? "" : Environment("HOME") + "/.local/share"};
        for (const std::string& root : roots) {
            if (root.empty()) continue;
            for (const char* maker : {"vantro", "Pellanor"}) {
                std::error_code ec;
                const fs::path folder = fs::path(root) / maker / "scanner";
                for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                    const std::string name = it->path().filename().string();
                    // A pass's file waits under a temporary name after its own until the calibration ends.
                    if (!name.starts_with("Pix") || name.find(".dat") == std::string::npos) continue;
                    std::error_code timeError;
                    if (fs::last_write_time(it->path(), timeError) >= started_ && !timeError) {
                        written.insert(it->path().string());
                    }
                }
            }
            break;  // the first folder set is the one the library uses
        }
        return static_cast<int>(written.size());
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            const int done = std::min(CountReferences(), model_.calibrationPasses);
            Show(done);
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
        }
    }

    void Show(int done) {
        std::lock_guard<std::mutex> lock(print_);
        if (done <= shown_) return;
        shown_ = done;
        const int total = model_.calibrationPasses;
        constexpr int kWidth = 24;
        const int filled = total > 0 ? done * kWidth / total : kWidth;
        if (tty_) {
            std::fprintf(stderr, "\rcalibrating [%s%s] pass %d of %d", std::string(filled, '#').c_str(),
                         std::string(kWidth - filled, ' ').c_str(), done, total);
        } else {
            std::fprintf(stderr, "norvex40-scan: calibrating: %d of %d passes done\n", done, total);
        }
        std::fflush(stderr);
    }

    static inline CalibrationProgress* current_ = nullptr;
    const ModelInfo& model_;
    bool tty_;
    fs::file_time_type started_{};
    std::thread watcher_;
    std::mutex mutex_;
    std::mutex print_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int shown_ = -1;
};

// ---- Reading a page ------------------------------------------------------------------------------

enum class PageResult { kScanned, kNoSheet, kFailed, kInterrupted };

// Keeps the rows of a page as they come, the front in one image and a two-sided scan's back in
// another, with a progress bar on stderr.
class ImageSink : public n40::frontend::PageSink {
public:
    ImageSink(Image* front, Image* back, bool progress) : sides_{front, back}, progress_(progress) {}
    ~ImageSink() override { progress_.Finish(); }

    bool Begin(const n40::frontend::PageFormat& format) override {
        for (Image* side : sides_) {
            if (!side || (side == sides_[1] && !format.duplex)) continue;
            side->width = format.width;
            side->bitsPerPixel = format.bitsPerPixel;
            side->resolution = format.resolution;
            side->pixels.clear();
            side->pixels.reserve(format.rowBytes * static_cast<std::size_t>(14 * format.resolution));
        }
        rowBytes_ = format.rowBytes;
        return true;
    }
    bool Rows(int side, const std::uint8_t* rows, int count) override {
        Image* image = sides_[side != 0 ? 1 : 0];
        if (!image) return true;
        image->pixels.insert(image->pixels.end(), rows, rows + rowBytes_ * static_cast<std::size_t>(count));
        image->height += count;
        return true;
    }
    void Progress(long long done, long long total) override { progress_.Update(done, total); }

private:
    Image* sides_[2];
    ProgressBar progress_;
    std::size_t rowBytes_ = 0;
};

n40::frontend::PageSettings PageSettingsOf(const Options& o) {
    n40::frontend::PageSettings s;
    s.mode = static_cast<n40::frontend::Mode>(o.mode);
    s.resolution = o.resolution;
    s.depth = o.depth;
    s.duplex = o.duplex;
    s.threshold = o.threshold;
    s.left = o.left;
    s.top = o.top;
    s.width = o.width;
    s.height = o.height;
    s.sheetWidth = o.sheetWidth;
    return s;
}

// One sheet: the front into `image`, a two-sided scan's back into `back`.
PageResult ScanPage(const Options& o, const ModelInfo& model, Image* image, Image* back, std::string* error) {
    using n40::frontend::SheetFate;
    n40::frontend::PageOutcome outcome;
    {
        ImageSink sink(image, o.duplex ? back : nullptr, o.progress);
        outcome = n40::frontend::ScanSheet(*model.caps, PageSettingsOf(o), sink, [] { return gInterrupted != 0; });
    }
    *error = outcome.error;
    if (outcome.widthClipped) Note("the window was cut across to what the scanner sees of the sheet");
    switch (outcome.sheet) {
    case SheetFate::kNotDrawnIn: break;
    case SheetFate::kStuck:
        std::fprintf(stderr, "norvex40-scan: the sheet did not leave the scanner; take it out by hand\n");
        break;
    case SheetFate::kReturned:
        Note("scan stopped; the sheet came back out of the entry (the paper sensor is clear): take it out");
        break;
    case SheetFate::kEjected: Note("scan stopped; the sheet was ejected (the paper sensor is clear)"); break;
    }
    switch (outcome.result) {
    case n40::frontend::PageResult::kScanned: return PageResult::kScanned;
    case n40::frontend::PageResult::kNoSheet: return PageResult::kNoSheet;
    case n40::frontend::PageResult::kInterrupted: return PageResult::kInterrupted;
    case n40::frontend::PageResult::kFailed: break;
    }
    return PageResult::kFailed;
}

// ---- Post-processing -----------------------------------------------------------------------------

Image ExpandBits(const Image& image) {
    Image gray;
    gray.width = image.width;
    gray.height = image.height;
    gray.bitsPerPixel = 8;
    gray.resolution = image.resolution;
    gray.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    const std::size_t rowBytes = image.RowBytes();
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t bit = (image.pixels[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
            gray.pixels[static_cast<std::size_t>(y) * image.width + x] = bit ? 255 : 0;
        }
    }
    return gray;
}

// Line art: a set bit (white) where the gray value lies above the threshold.
Image Threshold(const Image& gray, int threshold) {
    Image bits;
    bits.width = gray.width;
    bits.height = gray.height;
    bits.bitsPerPixel = 1;
    bits.resolution = gray.resolution;
    const std::size_t rowBytes = bits.RowBytes();
    bits.pixels.assign(rowBytes * gray.height, 0);
    for (int y = 0; y < gray.height; ++y) {
        const std::uint8_t* row = gray.pixels.data() + static_cast<std::size_t>(y) * gray.width;
        std::uint8_t* to = bits.pixels.data() + y * rowBytes;
        for (int x = 0; x < gray.width; ++x) {
            if (row[x] > threshold) to[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
    return bits;
}

// Keeps the first `width` columns: the library raises the page's width to a multiple of 4 (32 in
// line art), the file has exactly the window's.
void KeepColumns(Image* image, int width) {
    if (width >= image->width || width < 1) return;
    const std::size_t from = image->RowBytes();
    const int old = image->width;
    image->width = width;
    const std::size_t to = image->RowBytes();
    for (int y = 0; y < image->height; ++y) {
        std::memmove(image->pixels.data() + y * to, image->pixels.data() + y * from, to);
    }
    image->pixels.resize(to * image->height);
    (void)old;
}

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

// Two-byte samples: the library's transforms take 8- and 24-bit pixels, these the 16- and 48-bit ones.
void MirrorWide(Image* image) {
    const std::size_t pixel = image->RowBytes() / static_cast<std::size_t>(image->width);
    const std::size_t rowBytes = image->RowBytes();
    for (int y = 0; y < image->height; ++y) {
        std::uint8_t* row = image->pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::size_t a = 0, b = rowBytes - pixel; a < b; a += pixel, b -= pixel) std::swap_ranges(row + a, row + a + pixel, row + b);
    }
}

void FlipRowsWide(Image* image) {
    const std::size_t rowBytes = image->RowBytes();
    for (int a = 0, b = image->height - 1; a < b; ++a, --b) {
        std::swap_ranges(image->pixels.begin() + static_cast<std::ptrdiff_t>(a * rowBytes),
                         image->pixels.begin() + static_cast<std::ptrdiff_t>((a + 1) * rowBytes),
                         image->pixels.begin() + static_cast<std::ptrdiff_t>(b * rowBytes));
    }
}

// The window's exact width, the transforms, then line art's threshold.
void Finish(const Options& o, Image* image) {
    const bool lineArt = o.mode == Mode::kLineart;
    if (image->bitsPerPixel == 1) *image = ExpandBits(*image);
    KeepColumns(image, static_cast<int>(1LL * o.resolution * o.width / 100));
    if (o.crop) CropDarkBorders(image);
    if (image->Wide()) {
        if (o.rotate180) {
            MirrorWide(image);
            FlipRowsWide(image);
        }
        if (o.mirror) MirrorWide(image);
    } else {
        if (o.rotate180) IO_rotateImg180(image->pixels.data(), image->width, image->height, image->bitsPerPixel);
        if (o.mirror) IO_rotateImgMirrorH(image->pixels.data(), image->width, image->height, image->bitsPerPixel);
    }
    // Line art arrives thresholded: its expanded pixels are 0 or 255.
    if (lineArt) *image = Threshold(*image, 127);
}

// ---- The entry of a model that hands sheets back -------------------------------------------------

// A line typed on the terminal during a wait (Enter alone, or the end of the input).
bool LineTyped() {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 0) != 1) return false;
    std::string line;
    std::getline(std::cin, line);
    return true;
}

// Waits until the paper sensor sees the next sheet in the entry (the one before has been taken out):
// asked for on a terminal, where Enter says that none will come, and at most kEntryWaitMs otherwise;
// Ctrl-C ends the wait.
n40::frontend::NextSheet AwaitNextSheet(const std::string& request) {
    using n40::frontend::WaitVerdict;
    const bool terminal = ::isatty(0) == 1;
    if (terminal) {
        std::fprintf(stderr, "norvex40-scan: %s (Enter: there is none)\n", request.c_str());
    } else {
        Note(request);
    }
    return n40::frontend::WaitForNextSheet(terminal ? -1 : n40::frontend::kEntryWaitMs, [terminal] {
        if (gInterrupted) return WaitVerdict::kInterrupted;
        if (terminal && LineTyped()) return WaitVerdict::kNoMoreSheets;
        return WaitVerdict::kGoOn;
    });
}

// ---- The run -------------------------------------------------------------------------------------

// The library's device list, whole (a device plugged in between the two calls is in the next listing).
std::vector<ScannerInfo> ListedScanners() {
    std::vector<ScannerInfo> list(8);
    for (;;) {
        const int count = IO_ListScanners(list.data(), static_cast<int>(list.size()));
        if (count < 0) return {};
        if (static_cast<std::size_t>(count) <= list.size()) {
            list.resize(static_cast<std::size_t>(count));
            return list;
        }
        list.resize(static_cast<std::size_t>(count));
    }
}

// Why the library's last operation failed, in its own words.
std::string LastErrorText() {
    char text[512];
    IO_LastErrorText(text, sizeof text);
    return text[0] ? text : "the library gave no reason";
}

int OpenScanner(const Options& o, const ModelInfo& model) {
    if (IO_HasScanner(o.model.c_str()) != 1) {
        if (o.simulate && !o.simulateSheet.empty()) {
            return Fail(kExitBadOption, "--simulate: the simulated scanner could not load the sheet image " +
                                            o.simulateSheet);
        }
        // A scanner that is there but may not be opened is not "no scanner": the user can mend it.
        for (const ScannerInfo& s : ListedScanners()) {
            if (s.state == N40_SCANNER_DENIED && (o.deviceIndex < 0 || s.index == o.deviceIndex)) {
                return Fail(kExitNoScanner, PermissionProblem(s));
            }
        }
        if (o.deviceIndex >= 0) return Fail(kExitNoScanner, "no " + o.model + " at " + DeviceName(o.deviceIndex) + " (-L lists the scanners)");
        return Fail(kExitNoScanner, "no scanner found (model " + o.model + ")");
    }
    Note("scanner " + o.model + " open");
    if (o.calibrate) {
        CalibrationProgress progress(model);
        progress.Start();
        const int calibrated = gInterrupted ? 0 : IO_CalibrateScanner(0);
        const std::string why = calibrated == 1 ? std::string() : LastErrorText();  // before the next call
        progress.Stop(calibrated == 1);
        if (gInterrupted) {
            return Fail(kExitInterrupted, calibrated == 1 ? "interrupted after the calibration"
                                                          : "interrupted; the earlier calibration is kept");
        }
        if (calibrated != 1) return Fail(kExitScanFailed, "calibration failed: " + why);
        switch (n40::frontend::ClearCalibrationSheet(*model.caps)) {
        case n40::frontend::SheetFate::kReturned:
            // No forward eject: the calibration sheet went back out through the entry, and the page
            // goes in once it has been taken out.
            if (o.dontScan) {
                std::fprintf(stderr, "norvex40-scan: calibrated; take the calibration sheet out of the entry\n");
                break;
            }
            switch (AwaitNextSheet("calibrated; take the calibration sheet out of the entry and put in the sheet to scan")) {
            case n40::frontend::NextSheet::kIn: Note("the sheet to scan is in the entry"); break;
            case n40::frontend::NextSheet::kNone:
                return Fail(kExitScanFailed, "no sheet came into the entry after the calibration (the calibration "
                                             "sheet must be taken out of it first)");
            case n40::frontend::NextSheet::kInterrupted: return Fail(kExitInterrupted, "interrupted");
            }
            break;
        case n40::frontend::SheetFate::kStuck:
            std::fprintf(stderr, "norvex40-scan: calibrated; the calibration sheet did not leave the scanner; take it out by hand\n");
            break;
        default: Note("calibrated; the calibration sheet has left the scanner"); break;
        }
    } else if (IO_IsCalibrationNeeded() == 1) {
        std::fprintf(stderr, "norvex40-scan: note: the scanner is not calibrated (--calibrate calibrates it)\n");
    }
    return kExitOk;
}

// Scans one sheet into its pages: the front, and with --source Duplex the back after it. kExitOk with
// *noSheet when the feeder was empty.
int ScanOne(const Options& o, const ModelInfo& model, std::vector<Image>* pages, bool* noSheet) {
    *noSheet = false;
    std::string error;
    pages->assign(o.duplex ? 2 : 1, Image{});
    Image* back = o.duplex ? &(*pages)[1] : nullptr;
    switch (ScanPage(o, model, &(*pages)[0], back, &error)) {
    case PageResult::kFailed: return Fail(kExitScanFailed, "scan failed: " + error);
    case PageResult::kInterrupted: return Fail(kExitInterrupted, "interrupted");
    case PageResult::kNoSheet:
        // The reader says why when the window starts down the sheet (the sheet may end before it).
        if (!error.empty()) std::fprintf(stderr, "norvex40-scan: %s\n", error.c_str());
        *noSheet = true;
        return kExitOk;
    case PageResult::kScanned: break;
    }
    try {
        for (Image& page : *pages) Finish(o, &page);
    } catch (const std::bad_alloc&) {
        return Fail(kExitScanFailed, std::string("scan failed: ") + kOutOfMemory);
    }
    return kExitOk;
}

int WriteFailure(const std::string& error) {
    return gInterrupted ? Fail(kExitInterrupted, "interrupted; nothing was written") : Fail(kExitNotWritable, error);
}

EncodeSettings Settings(const Options& o) { return EncodeSettings{o.jpegQuality, &gInterrupted}; }

int ScanToStandardOutput(const Options& o, const ModelInfo& model) {
    const Format format = o.format.value_or(Format::kPnm);
    std::vector<Image> pages;
    bool noSheet = false;
    if (const int code = ScanOne(o, model, &pages, &noSheet); code != kExitOk) return code;
    if (noSheet) return Fail(kExitScanFailed, "scan failed: no sheet in the feeder");
    std::unique_ptr<ImageEncoder> encoder = ImageEncoder::Create(format, Settings(o));
    std::string reason;
    bool written = true;
    for (const Image& page : pages) written = written && encoder->AddPage(stdout, page, &reason);
    if (!written || !encoder->Finish(stdout, &reason) || std::fflush(stdout) != 0) {
        if (gInterrupted) return Fail(kExitInterrupted, "interrupted");
        return Fail(kExitNotWritable, "cannot write to standard output: " + (reason.empty() ? std::string(std::strerror(errno)) : reason));
    }
    return kExitOk;
}

int ScanToFile(const Options& o, const ModelInfo& model) {
    const Format format = *FormatFor(o.format, o.output);
    std::string error;
    std::optional<PendingFile> file = PendingFile::Create(o.output, &error);
    if (!file) return Fail(kExitNotWritable, error);
    TrackPending(&*file);
    std::vector<Image> pages;
    bool noSheet = false;
    int code = ScanOne(o, model, &pages, &noSheet);
    if (code == kExitOk && noSheet) code = Fail(kExitScanFailed, "scan failed: no sheet in the feeder");
    if (code == kExitOk) Note("writing " + o.output);
    if (code == kExitOk && pages.size() == 1 &&
        (!file->Write(pages[0], format, &error, Settings(o)) || gInterrupted || !file->Commit(&error))) {
        code = WriteFailure(error);
    }
    if (code == kExitOk && pages.size() > 1) {
        // Front and back as the two pages of one multi-page file.
        std::unique_ptr<ImageEncoder> encoder = ImageEncoder::Create(format, Settings(o));
        std::string reason;
        bool written = true;
        for (const Image& page : pages) written = written && encoder->AddPage(file->Stream(), page, &reason);
        if (!written || !encoder->Finish(file->Stream(), &reason) || gInterrupted || !file->Commit(&error)) {
            code = WriteFailure(reason.empty() ? error : "cannot write " + o.output + ": " + reason);
        }
    }
    TrackPending(nullptr);
    return code;
}

// Waits for Enter before a sheet; false at the end of the input.
bool Prompt(int number) {
    std::fprintf(stderr, "norvex40-scan: place sheet %d in the feeder and press Enter (Ctrl-D ends)\n", number);
    std::string line;
    return static_cast<bool>(std::getline(std::cin, line)) && !gInterrupted;
}

int RunBatch(const Options& o, const ModelInfo& model) {
    const bool oneFile = BatchIntoOneFile(o);
    const Format format = *FormatFor(o.format, o.batchPattern);
    std::string error;
    std::optional<PendingFile> collected;
    std::unique_ptr<ImageEncoder> encoder;
    if (oneFile) {
        std::optional<PendingFile> made = PendingFile::Create(BatchFileName(o.batchPattern, 0), &error);
        if (!made) return Fail(kExitNotWritable, error);
        collected.emplace(std::move(*made));
        TrackPending(&*collected);
        encoder = ImageEncoder::Create(format, Settings(o));
    }
    int sheets = 0;
    int number = o.batchStart;
    int code = kExitOk;
    // Each page takes a number of the pattern: one a sheet, or with --source Duplex the sheet's front
    // and then its back.
    int pagesWritten = 0;
    while ((o.batchCount < 0 || sheets < o.batchCount) && !gInterrupted) {
        const int sheetLabel = o.duplex ? sheets + 1 : number;
        if (model.returnsSheet && sheets > 0) {
            // The sheet before came back out of the entry: the next goes in once it is taken out.
            const n40::frontend::NextSheet next =
                AwaitNextSheet("take the sheet out of the entry and put in sheet " + std::to_string(sheetLabel));
            if (next != n40::frontend::NextSheet::kIn) break;
        } else if (o.batchPrompt && !Prompt(sheetLabel)) {
            break;
        }
        Note("scanning sheet " + std::to_string(sheetLabel));
        std::vector<Image> pages;
        bool noSheet = false;
        code = ScanOne(o, model, &pages, &noSheet);
        if (code != kExitOk) break;
        if (noSheet) {
            if (o.batchPrompt) {
                std::fprintf(stderr, "norvex40-scan: no sheet in the feeder\n");
                continue;
            }
            break;
        }
        for (std::size_t side = 0; side < pages.size() && code == kExitOk; ++side) {
            const char* sideName = !o.duplex ? "" : side == 0 ? " front" : " back";
            if (oneFile) {
                std::string reason;
                if (!encoder->AddPage(collected->Stream(), pages[side], &reason)) {
                    code = WriteFailure("cannot write " + collected->Target() + ": " + reason);
                    break;
                }
                ++pagesWritten;
                std::fprintf(stderr, "norvex40-scan: sheet %d%s: page %d of %s\n", sheetLabel, sideName, pagesWritten,
                             collected->Target().c_str());
            } else {
                const std::string target = BatchFileName(o.batchPattern, number);
                std::optional<PendingFile> file = PendingFile::Create(target, &error);
                if (!file) {
                    code = Fail(kExitNotWritable, error);
                    break;
                }
                TrackPending(&*file);
                Note("writing " + target);
                if (!file->Write(pages[side], format, &error, Settings(o)) || gInterrupted || !file->Commit(&error)) {
                    code = WriteFailure(error);
                    break;
                }
                TrackPending(nullptr);
                ++pagesWritten;
                std::fprintf(stderr, "norvex40-scan: sheet %d%s: %s\n", sheetLabel, sideName, target.c_str());
            }
            if (o.duplex) number += o.batchIncrement;
        }
        if (code != kExitOk) break;
        ++sheets;
        if (!o.duplex) number += o.batchIncrement;
    }
    if (code == kExitOk && gInterrupted) code = Fail(kExitInterrupted, "interrupted");
    if (code == kExitOk && sheets == 0) code = Fail(kExitScanFailed, "scan failed: no sheet in the feeder");
    if (code == kExitOk && oneFile) {
        std::string reason;
        if (!encoder->Finish(collected->Stream(), &reason) || gInterrupted || !collected->Commit(&error)) {
            code = WriteFailure(reason.empty() ? error : "cannot write " + collected->Target() + ": " + reason);
        }
    }
    TrackPending(nullptr);
    if (code != kExitOk) return code;
    std::fprintf(stderr, "norvex40-scan: %d sheet%s scanned%s\n", sheets, sheets == 1 ? "" : "s",
                 o.batchCount < 0 || sheets < o.batchCount ? "; the feeder is empty" : "");
    return kExitOk;
}

// Puts the simulated scanner of --simulate in force, with its data folder.
int SetUpSimulation(Options& o, const ModelInfo& model) {
    n40::frontend::Simulation sim;
    sim.sheet = o.simulateSheet;
    sim.duplex = o.duplex;
    sim.calibrate = o.calibrate;
    sim.deviceIndex = std::max(0, o.deviceIndex);
    std::string error;
    if (!n40::frontend::StartSimulation(*model.caps, sim, &error)) return Fail(kExitBadOption, error);
    // A face-down front is placed from the sheet's width: the simulated sheet's, unless given.
    if (o.sheetWidth == 0) o.sheetWidth = n40::frontend::SimulatedSheetWidth(*model.caps, sim);
    Note("simulated " + std::string(model.simulatedFamily) + " scanner; data folder " + Environment("NORVEX40_APPDATA"));
    return kExitOk;
}

int Run(Options o) {
    const ModelInfo& model = *FindModel(o.model);
    gVerbose = o.verbose;
    if (o.widthClipped) {
        std::fprintf(stderr, "norvex40-scan: note: the window is clipped to the %s's scan width of %.1f mm\n",
                     model.name, model.scanWidth * 0.254);
    }
    if (!o.dontScan && ToStandardOutput(o) && ::isatty(1) == 1) {
        return Fail(kExitBadOption, "the image would go to the terminal: give -o FILE or redirect standard output");
    }
    if (o.simulate) {
        if (const int code = SetUpSimulation(o, model); code != kExitOk) return code;
    }
    if (o.deviceIndex >= 0) {
        IO_SelectDevice(o.deviceIndex);
        Note("device " + DeviceName(o.deviceIndex));
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    if (const int code = OpenScanner(o, model); code != kExitOk) return code;
    if (o.dontScan) return kExitOk;
    if (o.batch) return RunBatch(o, model);
    return ToStandardOutput(o) ? ScanToStandardOutput(o, model) : ScanToFile(o, model);
}

// -L: the connected scanners, then the model names. A scanner the user may not open is also told on
// stderr, with what to do about it.
int ListDevices(Options o) {
    gVerbose = o.verbose;
    if (o.simulate) {
        if (const int code = SetUpSimulation(o, *FindModel(o.model)); code != kExitOk) return code;
    }
    const std::vector<ScannerInfo> scanners = ListedScanners();
    for (const ScannerInfo& s : scanners) {
        if (s.state == N40_SCANNER_DENIED) Fail(kExitOk, PermissionProblem(s));
    }
    std::fputs(DeviceListText(scanners).c_str(), stdout);
    return kExitOk;
}

// -d DEVICE without --model: the model is the one the device reports; the command line is read again
// with it, so that every option is checked against that model.
ParseResult WithModelOfDevice(ParseResult parsed, int argc, char** argv) {
    const Options& o = parsed.options;
    if (parsed.action != Action::kScan || o.deviceIndex < 0 || o.modelGiven || o.simulate) return parsed;
    std::string problem;
    int code = kExitOk;
    const std::string model = ModelOfDevice(ListedScanners(), o.deviceIndex, &problem, &code);
    if (model.empty()) {
        ParseResult failed;
        failed.action = Action::kError;
        failed.error = problem;
        failed.exitCode = code;
        return failed;
    }
    std::vector<const char*> args(argv, argv + argc);
    args.push_back("--model");
    args.push_back(model.c_str());
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

int Main(int argc, char** argv) {
    const ParseResult parsed = WithModelOfDevice(ParseCommandLine(argc, argv), argc, argv);
    switch (parsed.action) {
    case Action::kHelp: std::fputs(UsageText().c_str(), stdout); return kExitOk;
    case Action::kVersion: std::printf("norvex40-scan %s\n", N40_VERSION); return kExitOk;
    case Action::kListDevices: return ListDevices(parsed.options);
    case Action::kListModels:
        for (const ModelInfo& model : Models()) std::printf("%s\n", model.name);
        return kExitOk;
    case Action::kAllOptions: std::fputs(AllOptionsText(*FindModel(parsed.options.model)).c_str(), stdout); return kExitOk;
    case Action::kError: return Fail(parsed.exitCode, parsed.error);
    case Action::kScan: break;
    }
    return Run(parsed.options);
}

}  // namespace

// Whatever runs out (memory for the page, its file or the tool's own work, a thread) ends the run as a
// failed scan with the reason, after the stack has unwound: the file being written is removed and no
// partial file is left under its name.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        // No new string for the message: there may still be no memory for one.
        std::fprintf(stderr, "norvex40-scan: scan failed: %s\n", kOutOfMemory);
        return kExitScanFailed;
    } catch (const std::exception& e) {
        return Fail(kExitScanFailed, std::string("scan failed: ") + e.what());
    }
}
