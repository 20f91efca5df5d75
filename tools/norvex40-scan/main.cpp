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

#include <unistd.h>

#include "device_list.h"
#include "image_output.h"
#include "norvex40.h"
#include "options.h"

#ifndef N40_VERSION
#define N40_VERSION "unknown"
#endif

namespace {

using namespace n40::scantool;
namespace fs = std::filesystem;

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

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// ---- Interruption --------------------------------------------------------------------------------

// Ctrl-C (or a termination request) sets the flag; every loop of the scan and every encoder checks
// it, so the run ends promptly with the sheet ejected and no file left. A second one, while the
// first is being handled, ends the process at once after removing the file being written.
volatile std::sig_atomic_t gInterrupted = 0;
char gPendingPath[4096] = {};

extern "C" void OnInterrupt(int) {
    if (gInterrupted) {
        if (gPendingPath[0]) ::unlink(gPendingPath);
        ::_exit(kExitInterrupted);
    }
    gInterrupted = 1;
}

void TrackPending(const PendingFile* file) {
    const std::string path = file ? file->TemporaryPath() : std::string();
    gPendingPath[0] = 0;
    if (path.size() < sizeof gPendingPath) std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
}

// ---- The simulated scanner -----------------------------------------------------------------------

constexpr char kBuiltInSheet[] = "chart";

// Both sides of the built-in sheet: the test chart on the front, the business card's compact chart
// (another layout) on the back.
constexpr char kBuiltInTwoSidedSheet[] = "chart|card";

std::string LowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The items of the user's own NORVEX40_SIM setting that --simulate keeps: the EEPROM's serial (or a
// blank EEPROM) and the flash file.
std::vector<std::string> KeptSimulatorItems() {
    std::vector<std::string> kept;
    const std::string setting = Environment("NORVEX40_SIM");
    std::size_t start = 0;
    while (start <= setting.size()) {
        const std::size_t end = std::min(setting.find(';', start), setting.size());
        std::string item = setting.substr(start, end - start);
        const std::size_t first = item.find_first_not_of(" \t");
        const std::size_t eq = item.find('=');
        if (first != std::string::npos && eq != std::string::npos) {
            std::string key = item.substr(first, eq - first);
            key.erase(key.find_last_not_of(" \t") + 1);
            key = LowerAscii(key);
            if (key == "serial" || key == "eeprom" || key == "flash") kept.push_back(item);
        }
        start = end + 1;
    }
    return kept;
}

bool HasItem(const std::vector<std::string>& items, const char* key) {
    for (const std::string& item : items) {
        std::string k = item.substr(0, item.find('='));
        k.erase(0, k.find_first_not_of(" \t"));
        k.erase(k.find_last_not_of(" \t") + 1);
        if (LowerAscii(k) == key) return true;
    }
    return false;
}

// One scanner of the model's design at device index 0 with the built-in test chart (both sides of a
// sheet for a two-sided scan) or the named image in its feeder, behind a white calibration sheet
// when the scanner is to be calibrated first. Its EEPROM holds the model's simulated serial (which
// names its calibration file) unless the user's setting names one; an RX640 keeps its flash memory,
// and with it its calibration, in the data folder, so that a calibration outlives the run.
std::string SimulatorSetting(const ModelInfo& model, const Options& o, const std::string& dataFolder) {
    const std::string sheet = o.simulateSheet.empty() ? (o.duplex ? kBuiltInTwoSidedSheet : kBuiltInSheet)
                                                      : o.simulateSheet;  // (sheets the scanner cannot see are cut)
    // At the device index -d names, so that the device a user chose is the one that answers.
    std::string setting = std::string(model.simulatedFamily) + "@" + std::to_string(std::max(0, o.deviceIndex)) +
                          ";sheets=" + (o.calibrate ? "white," : "") + sheet;
    const std::vector<std::string> kept = KeptSimulatorItems();
    for (const std::string& item : kept) setting += ";" + item;
    if (!HasItem(kept, "serial") && !HasItem(kept, "eeprom")) setting += std::string(";serial=") + model.simulatedSerial;
    if (model.flashCalibration && !HasItem(kept, "flash")) {
        std::error_code made;
        fs::create_directories(dataFolder, made);
        setting += ";flash=" + (fs::path(dataFolder) / (std::string(model.simulatedFamily) + "-flash.bin")).string();
    }
    return setting;
}

// A simulation keeps its calibration in a data folder of its own, so that it never replaces the
// references of the user's real scanner: under the user's state folder, unless NORVEX40_APPDATA
// names one. The registry stand-in is left out too (it names real installation folders).
bool UseSimulatedDataFolder(std::string* error) {
    if (!Environment("NORVEX40_APPDATA").empty()) return true;
    std::string base = Environment("XDG_STATE_HOME");
    if (base.empty() || base.front() != '/') {
        const std::string home = Environment("HOME");
        if (home.empty()) {
            *error = "--simulate: neither HOME nor NORVEX40_APPDATA names a folder for the simulated scanner's data";
            return false;
        }
        base = home + "/.local/state";
    }
    const fs::path folder = fs::path(base) / "norvex40-scan" / "simulated";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        *error = "--simulate: cannot create the simulated scanner's data folder " + folder.string();
        return false;
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    SetEnvironment("NORVEX40_APPDATA", folder.string());
    SetEnvironment("NORVEX40_REGISTRY", "");
    return true;
}

// The sheet image of --simulate FILE[@DPI]: the file's name and its resolution suffix.
std::string SheetFileName(const std::string& sheet) {
    std::error_code ec;
    if (fs::exists(sheet, ec)) return sheet;
    const std::size_t at = sheet.rfind('@');
    if (at == std::string::npos || at + 1 == sheet.size()) return sheet;
    if (sheet.find_first_not_of("0123456789", at + 1) != std::string::npos) return sheet;
    return sheet.substr(0, at);
}

std::uint32_t BE32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Checks that the sheet image is a complete PNG (its chunks up to IEND) or PNM (P5 or P6 with all
// its samples); empty when it is, else why not.
std::string SheetImageProblem(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return "no such file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "it cannot be opened";
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin())) {
        std::size_t at = 8;
        bool header = false;
        while (at + 12 <= bytes.size()) {
            const std::uint32_t length = BE32(&bytes[at]);
            const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
            if (length > bytes.size() - at - 12) return "the PNG file is truncated";
            if (type == "IHDR") header = true;
            if (type == "IEND") return header ? "" : "the PNG file has no header";
            at += 12 + length;
        }
        return "the PNG file is truncated";
    }
    if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6')) {
        std::size_t at = 2;
        long values[3] = {};
        for (long& v : values) {
            for (;;) {
                while (at < bytes.size() && std::isspace(bytes[at])) ++at;
                if (at < bytes.size() && bytes[at] == '#') {
                    while (at < bytes.size() && bytes[at] != '\n') ++at;
                    continue;
                }
                break;
            }
            if (at >= bytes.size() || !std::isdigit(bytes[at])) return "the PNM header is not complete";
            while (at < bytes.size() && std::isdigit(bytes[at]) && v < 1000000) v = v * 10 + (bytes[at++] - '0');
        }
        if (values[0] < 1 || values[1] < 1 || values[2] < 1 || values[2] > 65535) return "the PNM header is not valid";
        ++at;  // the one white-space character before the samples
        const long long samples = 1LL * values[0] * values[1] * (bytes[1] == '6' ? 3 : 1) * (values[2] > 255 ? 2 : 1);
        if (at > bytes.size() || static_cast<long long>(bytes.size() - at) < samples) return "the PNM file is truncated";
        return "";
    }
    return "it is not a PNG or PNM (P5, P6) image";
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
        watcher_ = std::thread([this] { Watch(); });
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
                    if (!name.starts_with("Pix") || !name.ends_with(".dat")) continue;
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

// ---- The page request ----------------------------------------------------------------------------

// The paper scanned before the window and thrown away, as the library's own file scan does: the scan
// line lies 0.18 inch behind the rollers that draw the sheet in.
constexpr int kLeadInHundredths = 18;
// The paper sensor lies this far before the scan line: once it sees the trailing edge, the rest of
// the sheet is this many hundredths of an inch.
constexpr int kSensorToLineHundredths = 12;
// A family that doubles the image may deliver up to twice the rows and twice the bytes per row of
// what the block asked for; the block buffer leaves room for that.
constexpr int kBlockRoom = 4;

// The type the scanner is asked for: line art of a family that ignores the request's threshold is
// scanned in gray and thresholded here.
Mode ScannedMode(const Options& o, const ModelInfo& model) {
    return o.mode == Mode::kLineart && !model.threshold ? Mode::kGray : o.mode;
}

int BitsPerPixel(Mode mode, int depth) {
    switch (mode) {
    case Mode::kColor: return depth == 16 ? 48 : 24;
    case Mode::kLineart: return 1;
    case Mode::kGray: return depth == 16 ? 16 : 8;
    case Mode::kInfrared: return 8;
    }
    return 8;
}

// A page request with the library's defaults and the options' type, resolution, threshold and
// window; `extraBottom` hundredths more paper at the end. Gray, line art and infrared ask for mono
// channel 0: the true gray (and the infrared light's one channel) in which the calibration measures
// their references; the default channel 2 would sample green against gray references.
PageRequest BuildRequest(const Options& o, Mode mode, int extraBottom) {
    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(mode);
    r.resolution = static_cast<std::int16_t>(o.resolution);
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.outputMode = static_cast<std::int16_t>(o.depth == 16 ? 2 : 0);  // 2: 16-bit samples
    r.threshold = static_cast<std::int16_t>(o.threshold);
    r.monoChannel = mode == Mode::kColor ? 2 : 0;
    r.top = static_cast<std::int16_t>(o.top);
    r.left = static_cast<std::int16_t>(o.left);
    r.bottom = static_cast<std::int16_t>(std::min(o.top + o.height + extraBottom, 32767));
    r.right = static_cast<std::int16_t>(o.left + o.width);
    return r;
}

// ---- Reading a page ------------------------------------------------------------------------------

enum class PageResult { kScanned, kNoSheet, kFailed, kInterrupted };

std::string BlockError(int code) {
    switch (code) {
    case -2: return "the driver ran out of memory";
    case -5: return "the scanner does not support this mode";
    case -6: return "reading from the scanner failed";
    case -7: return "the scanner is not open";
    default: return "the scanner delivered no image lines (code " + std::to_string(code) + ")";
    }
}

// How a model's blocks arrive: the RX410 family and the RX640 hand each block over with its last line
// first and colour pixels as blue, green, red (the order of a Windows bitmap); the PageRider top row
// first in red, green, blue, its 16-bit samples little-endian; the RX720P and the Norvex40 top row
// first in blue, green, red. The page is kept top row first in red, green, blue, two-byte samples
// most significant byte first.
struct BlockOrder {
    bool topFirst = false;
    bool swapColour = false;  // exchange the first and third sample of every pixel
    bool wide = false;        // two-byte samples, least significant first
};

void AppendBlock(const std::uint8_t* block, int rows, std::size_t rowBytes, const BlockOrder& order,
                 std::vector<std::uint8_t>* page) {
    const std::size_t sample = order.wide ? 2 : 1;
    for (int i = 0; i < rows; ++i) {
        const int r = order.topFirst ? i : rows - 1 - i;
        const std::uint8_t* row = block + static_cast<std::size_t>(r) * rowBytes;
        const std::size_t at = page->size();
        page->insert(page->end(), row, row + rowBytes);
        std::uint8_t* p = page->data() + at;
        if (order.wide) {
            for (std::size_t x = 0; x + 1 < rowBytes; x += 2) std::swap(p[x], p[x + 1]);
        }
        if (!order.swapColour) continue;
        const std::size_t pixel = 3 * sample;
        for (std::size_t x = 0; x + pixel <= rowBytes; x += pixel) {
            for (std::size_t b = 0; b < sample; ++b) std::swap(p[x + b], p[x + 2 * sample + b]);
        }
    }
}

class BlockReader {
public:
    BlockReader(PageRequest* request, int width, int height, int bitsPerPixel, int blockLines, const BlockOrder& order,
                bool twoSided)
        : request_(request), width_(width), height_(height), blockLines_(blockLines),
          rowBytes_(PackedRowBytes(width, bitsPerPixel)), order_(order), twoSided_(twoSided),
          buffer_(rowBytes_ * blockLines * kBlockRoom), back_(twoSided ? buffer_.size() : 0) {}

    std::size_t RowBytes() const { return rowBytes_; }

    // Reads one block of up to `count` lines; appends them to `page` (and a two-sided scan's back to
    // `back`) unless it is null. Returns the lines read (fewer than asked: the scan has ended), or -1
    // with *error set when none came.
    long long Block(long long count, std::vector<std::uint8_t>* page, std::vector<std::uint8_t>* back,
                    std::string* error) {
        const int wanted = static_cast<int>(std::min<long long>(blockLines_, count));
        const int got = twoSided_ ? IO_GetImageBlockDual(buffer_.data(), back_.data(), wanted, request_, width_, height_)
                                  : IO_GetImageBlock(buffer_.data(), wanted, request_, width_, height_);
        if (got <= 0) {
            *error = BlockError(got);
            return -1;
        }
        const int rows = static_cast<int>(std::min<long long>({got, 1LL * blockLines_ * kBlockRoom, count}));
        if (page) AppendBlock(buffer_.data(), rows, rowBytes_, order_, page);
        if (back && twoSided_) AppendBlock(back_.data(), rows, rowBytes_, order_, back);
        return rows;
    }

private:
    PageRequest* request_;
    int width_;
    int height_;
    int blockLines_;
    std::size_t rowBytes_;
    BlockOrder order_;
    bool twoSided_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> back_;
};

// One page through the order of calls of the interface: start, page size, page start, the lead-in,
// the paper check, the lines until the window or the sheet ends, then the sheet out forwards (so
// that a batch moves on to the next). The paper sensor is read after every block: once it sees the
// trailing edge the page ends with the sheet, while the sheet is still in the rollers. A window
// longer than the sheet would otherwise run the sheet out during the scan, and the eject move after
// it would draw the next sheet in, which then starts its page an inch and more too far down.
// A two-sided scan reads both sides of each block at once: `back` receives the back of the sheet.
PageResult ScanPage(const Options& o, const ModelInfo& model, Image* image, Image* back, std::string* error) {
    // The side mode comes first: it selects the two-sided set-up for the page dimension and start.
    if (model.sides != Sides::kOne) IO_SetDualScan(o.duplex ? 1 : 0);
    if (IO_StartScan() != 1) {
        *error = "the scanner did not start";
        return PageResult::kFailed;
    }
    const Mode mode = ScannedMode(o, model);
    PageRequest request = BuildRequest(o, mode, kLeadInHundredths);
    int width = 0;
    int height = 0;
    const int leadIn = o.resolution * kLeadInHundredths / 100;
    // Blocks of about 0.01 inch, even so that a doubled resolution delivers whole blocks. The paper
    // sensor is read after each, and the page ends with the sheet to within one block: with the lines
    // arriving as they are scanned, the trailing edge passed the sensor at most a block before it
    // was seen.
    const int blockLines = std::max(2, o.resolution / 100 / 2 * 2);
    PageResult result = PageResult::kFailed;
    bool sheetIn = false;
    if (IO_GetPageDimension(&request, &width, &height) != 1 || height <= leadIn) {
        *error = "the scanner refused the window";
    } else if (IO_StartScanPage(&request, &width, &height) == 0) {
        *error = "the scanner did not start the page";
    } else {
        const int bits = BitsPerPixel(mode, o.depth);
        const BlockOrder order{model.rowsTopFirst, (bits == 24 || bits == 48) && !model.rgbPixels, o.depth == 16};
        BlockReader reader(&request, width, height, bits, blockLines, order, o.duplex);
        ProgressBar progress(o.progress);
        long long done = 0;
        while (done < leadIn && !gInterrupted) {
            const long long got = reader.Block(leadIn - done, nullptr, nullptr, error);
            if (got < 0) break;
            done += got;
            progress.Update(done, height);
        }
        sheetIn = IO_IsPaperOn() == 1;
        if (done == leadIn && !sheetIn) {
            result = PageResult::kNoSheet;
        } else if (done == leadIn) {
            for (Image* side : {image, back}) {
                if (!side || (side == back && !o.duplex)) continue;
                side->width = width;
                side->bitsPerPixel = bits;
                side->resolution = o.resolution;
                side->pixels.clear();
                side->pixels.reserve(reader.RowBytes() * static_cast<std::size_t>(std::min(height - leadIn, 14 * o.resolution)));
            }
            long long lines = 0;
            long long last = height - leadIn;  // lowered once the sheet's end is seen
            while (lines < last && !gInterrupted) {
                const long long got = reader.Block(last - lines, &image->pixels, back ? &back->pixels : nullptr, error);
                if (got < 0) break;
                lines += got;
                progress.Update(leadIn + lines, leadIn + last);
                if (got < std::min<long long>(blockLines, last - lines + got)) break;
                if (last == height - leadIn && IO_IsPaperOn() != 1) {
                    last = std::min(last, lines + o.resolution * kSensorToLineHundredths / 100);
                }
            }
            image->height = static_cast<int>(lines);
            if (back && o.duplex) back->height = static_cast<int>(lines);
            if (lines > 0) result = PageResult::kScanned;
            if (lines == 0 && error->empty()) *error = "the scanner delivered no image lines";
        }
        progress.Finish();
    }
    if (gInterrupted) {
        *error = "interrupted";
        result = PageResult::kInterrupted;
    }
    IO_EndScanPage();
    // The sheet leaves the scanner whenever it was drawn in, an interrupted scan's too: forwards, or
    // on a model without a forward eject back out through the entry.
    if (sheetIn) model.returnsSheet ? IO_FeedBack() : IO_FeedPage();
    IO_EndScan();
    if (sheetIn && IO_IsPaperOn() == 1) {
        std::fprintf(stderr, "norvex40-scan: the sheet did not leave the scanner; take it out by hand\n");
    } else if (sheetIn && model.returnsSheet) {
        Note("scan stopped; the sheet came back out of the entry (the paper sensor is clear): take it out");
    } else if (sheetIn) {
        Note("scan stopped; the sheet was ejected (the paper sensor is clear)");
    }
    return result;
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
void Finish(const Options& o, const ModelInfo& model, Image* image) {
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
    if (lineArt) *image = Threshold(*image, model.threshold ? 127 : o.threshold);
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
        const int calibrated = IO_CalibrateScanner(0);
        progress.Stop(calibrated == 1);
        if (calibrated != 1) return Fail(kExitScanFailed, "calibration failed");
        if (gInterrupted) return Fail(kExitInterrupted, "interrupted");
        if (model.returnsSheet) {
            // No forward eject: the calibration sheet goes back out through the entry, and waits
            // there to be taken out before the page goes in.
            IO_FeedBack();
            std::fprintf(stderr, "norvex40-scan: calibrated; take the calibration sheet out of the entry before the page\n");
        } else if (!model.calibrationEjects) {
            // The passes leave the calibration sheet at the entry, before the paper sensor: it is drawn
            // in until the sensor sees it, then ejected forwards; the next sheet is the page.
            if (IO_IsPaperOn() != 1) IO_FeedOn();
            IO_FeedPage();
            if (IO_IsPaperOn() == 1) IO_FeedPage();
        }
        if (!model.returnsSheet) Note("calibrated; the calibration sheet has left the scanner");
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
    case PageResult::kNoSheet: *noSheet = true; return kExitOk;
    case PageResult::kScanned: break;
    }
    for (Image& page : *pages) Finish(o, model, &page);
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
        if (o.batchPrompt && !Prompt(sheetLabel)) break;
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
int SetUpSimulation(const Options& o, const ModelInfo& model) {
    if (!o.simulateSheet.empty()) {
        const std::size_t bar = o.simulateSheet.find('|');
        const std::vector<std::string> sides =
            bar == std::string::npos ? std::vector<std::string>{o.simulateSheet}
                                     : std::vector<std::string>{o.simulateSheet.substr(0, bar), o.simulateSheet.substr(bar + 1)};
        for (const std::string& side : sides) {
            const std::string file = SheetFileName(side);
            const std::string problem = SheetImageProblem(file);
            if (!problem.empty()) return Fail(kExitBadOption, "--simulate: cannot read the sheet image " + file + ": " + problem);
        }
    }
    std::string error;
    if (!UseSimulatedDataFolder(&error)) return Fail(kExitBadOption, error);
    const std::string dataFolder = Environment("NORVEX40_APPDATA");
    if (model.flashCalibration && dataFolder.find_first_of(";|,") != std::string::npos) {
        return Fail(kExitBadOption, "--simulate: the data folder's name " + dataFolder +
                                        " contains ';', ',' or '|', which the simulator setting cannot hold");
    }
    SetEnvironment("NORVEX40_SIM", SimulatorSetting(model, o, dataFolder));
    Note("simulated " + std::string(model.simulatedFamily) + " scanner; data folder " + Environment("NORVEX40_APPDATA"));
    return kExitOk;
}

int Run(const Options& o) {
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
int ListDevices(const Options& o) {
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

}  // namespace

int main(int argc, char** argv) {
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
