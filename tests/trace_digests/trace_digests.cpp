// The trace-digest recorder: a fixed set of scenarios for every scanner family, each run as a host
// runs it (the exported functions of the shared library against the simulated scanner, in a process
// of its own), and per scenario the number of requests on the wire, a hash of the whole request
// trace and a hash of every file and image it left. Two builds whose digests are equal sent the same
// bytes, in the same order, and wrote the same images and files.
//
//   n40_trace_digests OUT.txt [-j N] [--only TEXT] [--keep DIR]
//   n40_trace_digests --dump SCENARIO WORKDIR     one scenario's decoded trace, a line a request
//   n40_trace_digests --list                      the scenario names
//
// The requests come from the library's own USB trace (NORVEX40_TRACE, a pcap file of usbmon events):
// each event's kind, transfer type, endpoint, setup packet, status, lengths and data bytes are hashed;
// with the simulated clock's time since the first event (waits and sleeps are behaviour too); URB
// tags, bus and address are not. Files: every file below the scenario's folder (the data
// folder, the images the host received, the bitmaps, the simulated flash, the host's log of every
// call's result) by its relative name and bytes.
//
// Not a test: the digests change whenever behaviour legitimately does. scripts/trace-digests.sh runs
// it for a build and compares two outputs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "norvex40.h"

namespace fs = std::filesystem;

namespace {

// --- hashing: 64-bit FNV-1a over length-prefixed fields ---------------------------------------------

class Hash {
public:
    // FNV-1a order: XOR the byte in first, then multiply; swapping the two steps changes every
    // digest. No length goes in here, so two calls in a row hash like one call over the joined
    // bytes. Variable-length data that needs a boundary goes through Field.
    void Bytes(const void* data, std::size_t length) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < length; ++i) {
            h_ ^= p[i];
            h_ *= 0x100000001B3ULL;
        }
    }
    // The length goes in ahead of the bytes, so "ab" then "c" hashes differently from "a" then
    // "bc", and an empty field still changes the hash.
    void Field(const void* data, std::size_t length) {
        Number(length);
        Bytes(data, length);
    }
    // Hashes the eight bytes as they lie in memory, so digests compare only between machines of
    // the same byte order. Narrower values widen to 64 bits first: a 32-bit status also adds eight
    // bytes.
    void Number(std::uint64_t v) { Bytes(&v, sizeof v); }
    std::string Hex() const {
        // Sixteen hex digits and the terminating NUL; %016llx keeps the leading zeros, so every
        // digest has the same width.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h_));
        return text;
    }

private:
    // The standard FNV-1a 64-bit offset basis. A Hash that was fed nothing prints
    // cbf29ce484222325.
    std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

// --- the scenarios ------------------------------------------------------------------------------------

enum class Kind { kCalibrate, kPage, kScanImage, kScanImageDual, kCallback, kFlash, kEeprom, kMisc, kReselect };

// What a page scenario sets beyond its mode, resolution and window.
enum class Extra { kNone, kAdjusted, kReversed, kMonoChannel1, kMonoChannel2, kMonoChannel3 };

// Request turns this into edges: right is left + width and bottom is top + height, so {60, 150,
// 200, 90} spans 60 to 260 across and 150 to 240 down.
struct Window {
    int left, top, width, height;  // hundredths of an inch
};

// One run of the child process. The name is the key for everything: the child looks its scenario
// up by it, the results are stored under it, and it is the folder's path below the work folder, so
// it must be unique.
struct Scenario {
    std::string name;
    int model;             // index in the capability export
    Kind kind;
    int imageType = 4;
    int resolution = 300;
    int depth = 8;
    bool duplex = false;
    Window window{0, 0, 0, 0};
    // Prepare copies that folder, so the calibration must have finished before a scenario with
    // this set is laid out.
    bool calibrated = false;     // starts from the family's calibration scenario's folder
    bool registry = false;       // the installation folder through the registry stand-in
    Extra extra = Extra::kNone;
    // Passed on unchanged as the simulator's sheets setting, comma separated for several sheets;
    // an empty string leaves the setting out altogether.
    std::string sheets = "chart";
};

struct Family {
    int model;
    ModelCapabilities caps;
};

// Makes a family name fit for a folder name and a command-line argument: ASCII capitals become
// small and spaces become dashes, so "RX720P" gives "rx720p". Other characters stay as they are.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (char& c : s) c = c == ' ' ? '-' : c;
    return s;
}

// The first model string of each family, in the table's order.
std::vector<Family> Families() {
    std::vector<Family> families;
    const int count = IO_ModelCount();
    for (int i = 0; i < count; ++i) {
        ModelCapabilities caps{};
        // A model the export doesn't answer with 1 is skipped, and the walk goes on with the next
        // index.
        if (IO_ModelCapabilities(i, &caps, sizeof caps) != 1) continue;
        const bool known = std::any_of(families.begin(), families.end(),
                                       [&](const Family& f) { return std::strcmp(f.caps.family, caps.family) == 0; });
        // Keeps i, the index in the export and not the position in this vector, because
        // IO_ModelCapabilities is called with it again in the child.
        if (!known) families.push_back({i, caps});
    }
    return families;
}

// Part of the scenario names, so each combination of type and depth in use needs its own text:
// type 1 gives "gray" at depth 8 and "gray16" at depth 16.
const char* ModeName(int imageType, int depth) {
    switch (imageType) {
        case 1: return depth == 16 ? "gray16" : "gray";
        case 2: return "lineart";
        case 4: return depth == 16 ? "color16" : "color";
        case 64: return "infrared";
    }
    return "mode";
}

// Parent and child each build this list for themselves, and the child finds its scenario by name
// alone. The list must therefore depend only on the library's model table, never on the
// environment or on command-line options.
std::vector<Scenario> Scenarios() {
    std::vector<Scenario> all;
    for (const Family& f : Families()) {
        const ModelCapabilities& c = f.caps;
        const std::string fam = Lower(c.family);
        // Fills in the family's model index, whatever the caller passed, and puts the family in
        // front of the name: "calibrate" becomes "rx720p/calibrate". Prepare and the final summary
        // cut the family off again at the slash.
        auto add = [&](Scenario s) {
            s.model = f.model;
            s.name = fam + "/" + s.name;
            all.push_back(s);
        };
        // The family calibrates first: every page scenario below starts from what it left.
        add({.name = "calibrate", .model = 0, .kind = Kind::kCalibrate, .sheets = "white"});
        if (std::strcmp(c.family, "RX720P") == 0 || std::strcmp(c.family, "PageRider") == 0) {
            add({.name = "calibrate-installpath", .model = 0, .kind = Kind::kCalibrate, .registry = true,
                 .sheets = "white"});
        }
        // Calibrates on top of the finished calibration's folder. Its name doesn't end in
        // "/calibrate", so Main runs it in the second phase, when that folder is complete.
        add({.name = "calibrate-twice", .model = 0, .kind = Kind::kCalibrate, .calibrated = true, .sheets = "white"});

        // Three resolutions: the lowest usual one, the default, the highest (doubled when it has one).
        std::vector<int> dpis = {c.resolutions[0], c.defaultResolution,
                                 c.doubledResolution ? c.doubledResolution : c.maxNativeResolution};
        // std::unique drops only neighbouring duplicates, hence the sort. With 100, 300 and 300
        // the list becomes 100, 300; a duplicate left in would give two scenarios the same name
        // and the same folder.
        std::sort(dpis.begin(), dpis.end());
        dpis.erase(std::unique(dpis.begin(), dpis.end()), dpis.end());
        std::vector<std::pair<int, int>> modes;  // image type, depth
        for (const int type : {4, 1, 2, 64}) {
            // The image types are bits in the capability mask as well as the values a request
            // carries. Every supported type gets its 8-bit entry here; the 16-bit ones follow
            // below for color and gray only.
            if (c.imageTypes & static_cast<unsigned>(type)) modes.emplace_back(type, 8);
        }
        if (c.flags & N40_MODEL_SIXTEEN_BITS) {
            modes.emplace_back(4, 16);
            modes.emplace_back(1, 16);
        }
        // A both-only model gets {true}, a front-only model {false}, and one that can do either
        // gets both, front first.
        std::vector<bool> sides;
        if (c.sides != N40_SIDES_BOTH_ONLY) sides.push_back(false);
        if (c.sides != N40_SIDES_FRONT) sides.push_back(true);
        // In hundredths of an inch, so pages are at most 8.5 inches wide, or as wide as a narrower
        // scanner allows.
        const int width = std::min(c.scanWidth, 850);
        // The offset window ends inside the first one: with width 850 it runs from 60 to 260, and
        // on a narrow scanner width - 60 cuts it off at the right edge.
        const Window windows[] = {{0, 0, width, 120}, {60, 150, std::min(200, width - 60), 90}};
        for (const auto& [type, depth] : modes) {
            for (const int dpi : dpis) {
                for (const bool duplex : sides) {
                    // Index 0 is the window at the origin and 1 the offset one; the suffix of the
                    // name follows the same index.
                    for (int w = 0; w < 2; ++w) {
                        const std::string name = std::string("page-") + ModeName(type, depth) + "-" +
                                                 std::to_string(dpi) + (duplex ? "-both" : "-front") +
                                                 (w == 0 ? "-default" : "-offset");
                        add({.name = name, .model = 0, .kind = Kind::kPage, .imageType = type, .resolution = dpi,
                             .depth = depth, .duplex = duplex, .window = windows[w], .calibrated = true});
                    }
                }
            }
        }
        // An uncalibrated page, and a window longer than the sheet (its end comes first).
        add({.name = "page-uncalibrated", .model = 0, .kind = Kind::kPage, .resolution = c.defaultResolution,
             .duplex = c.sides == N40_SIDES_BOTH_ONLY, .window = windows[0]});
        // The window is 13 inches long at the lowest listed resolution. RunPage stops at the first
        // block that returns fewer lines than it asked for.
        add({.name = "page-past-sheet-end", .model = 0, .kind = Kind::kPage, .imageType = 1,
             .resolution = c.resolutions[0], .duplex = c.sides == N40_SIDES_BOTH_ONLY,
             .window = {0, 0, width, 1300}, .calibrated = true});
        for (const int type : {4, 1, 2}) {
            add({.name = std::string("scanimage-") + ModeName(type, 8), .model = 0, .kind = Kind::kScanImage,
                 .imageType = type, .resolution = c.defaultResolution, .window = {0, 0, width, 150},
                 .calibrated = true});
        }
        if (c.sides != N40_SIDES_FRONT) {
            add({.name = "scanimage-dual", .model = 0, .kind = Kind::kScanImageDual, .imageType = 1,
                 .resolution = c.defaultResolution, .duplex = true, .window = {0, 0, width, 150},
                 .calibrated = true});
        }
        for (const int type : {1, 4}) {
            // The window is at most 4 inches wide. RunCallback works out the row length for types
            // 1 and 4 only by the color and one-byte-a-pixel formulas, so another type here would
            // need a formula of its own.
            add({.name = std::string("callback-") + ModeName(type, 8), .model = 0, .kind = Kind::kCallback,
                 .imageType = type, .resolution = c.resolutions[0], .window = {0, 0, std::min(width, 400), 150},
                 .calibrated = true});
        }
        // With no sheets named, the simulator setting carries no sheets part for this scenario and
        // the next.
        add({.name = "flash", .model = 0, .kind = Kind::kFlash, .sheets = ""});
        add({.name = "eeprom", .model = 0, .kind = Kind::kEeprom, .sheets = ""});
        add({.name = "misc", .model = 0, .kind = Kind::kMisc});
        // The host's other page settings: adjustments, IO_SetGamma, tone, threshold; the motor turned
        // back; each single channel of a gray page.
        add({.name = "page-adjusted-color", .model = 0, .kind = Kind::kPage, .resolution = c.defaultResolution,
             .duplex = c.sides == N40_SIDES_BOTH_ONLY, .window = windows[1], .calibrated = true,
             .extra = Extra::kAdjusted});
        add({.name = "page-adjusted-lineart", .model = 0, .kind = Kind::kPage, .imageType = 2,
             .resolution = c.defaultResolution, .duplex = c.sides == N40_SIDES_BOTH_ONLY, .window = windows[1],
             .calibrated = true, .extra = Extra::kAdjusted});
        add({.name = "page-reversed", .model = 0, .kind = Kind::kPage, .imageType = 1,
             .resolution = c.defaultResolution, .duplex = c.sides == N40_SIDES_BOTH_ONLY, .window = windows[1],
             .calibrated = true, .extra = Extra::kReversed});
        // In the order of the loop index: m = 0 gives "page-gray-channel1" with kMonoChannel1,
        // which RunPage turns into monoChannel 1.
        const Extra channels[] = {Extra::kMonoChannel1, Extra::kMonoChannel2, Extra::kMonoChannel3};
        for (int m = 0; m < 3; ++m) {
            add({.name = "page-gray-channel" + std::to_string(m + 1), .model = 0, .kind = Kind::kPage,
                 .imageType = 1, .resolution = c.defaultResolution, .duplex = c.sides == N40_SIDES_BOTH_ONLY,
                 .window = windows[1], .calibrated = true, .extra = channels[m]});
        }
        // A scanner selected again in the same process, and after another model's selection.
        add({.name = "reselect", .model = 0, .kind = Kind::kReselect, .resolution = c.resolutions[0],
             .duplex = c.sides == N40_SIDES_BOTH_ONLY, .window = windows[1], .calibrated = true,
             .sheets = "chart,chart,chart"});
    }
    return all;
}

// --- the host side of one scenario (in its own process) -------------------------------------------

class Log {
public:
    // Opened with "wb", so it starts empty. The file lies in the scenario's folder and DigestFiles
    // hashes it: every value logged becomes part of the digest, and so do the labels and their
    // order. If it can't be opened, logging does nothing and the scenario still runs.
    explicit Log(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {}
    // Closing also flushes what stdio still buffers. Pass a Log by reference: a copy would close
    // the same FILE a second time.
    ~Log() {
        if (file_) std::fclose(file_);
    }
    void operator()(const char* what, long long value) {
        if (file_) std::fprintf(file_, "%s = %lld\n", what, value);
    }
    void Text(const char* what, const char* text) {
        if (file_) std::fprintf(file_, "%s = \"%s\"\n", what, text);
    }

private:
    std::FILE* file_;
};

// Opens and closes the file on each call, and by default adds to its end; that is how the blocks
// of a page build up one raw file. It counts on Prepare having emptied the folder, or old rows
// would stay in front.
void WriteBytes(const fs::path& path, const std::uint8_t* data, std::size_t length, bool append = true) {
    std::ofstream out(path, append ? std::ios::binary | std::ios::app : std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
}

// The request all scan scenarios start from; RunPage changes single fields afterwards. With window
// {60, 150, 200, 90} and extraBottom 18 it gives left 60, right 260, top 150 and bottom 258. The
// edges are 16-bit, so a window must stay below 32768 hundredths.
PageRequest Request(const Scenario& s, int extraBottom = 0) {
    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(s.imageType);
    r.outputMode = static_cast<std::int16_t>(s.depth == 16 ? 2 : 0);
    r.resolution = static_cast<std::int16_t>(s.resolution);
    r.gamma = 10;
    r.highlight = 255;
    // The three groups get the same 10 and 255 that gamma and highlight get above.
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.threshold = 128;
    // Color requests carry channel 2 and all other types 0, unless one of the kMonoChannel extras
    // overrides it in RunPage.
    r.monoChannel = s.imageType == 4 ? 2 : 0;
    r.top = static_cast<std::int16_t>(s.window.top);
    r.left = static_cast<std::int16_t>(s.window.left);
    r.bottom = static_cast<std::int16_t>(s.window.top + s.window.height + extraBottom);
    r.right = static_cast<std::int16_t>(s.window.left + s.window.width);
    return r;
}

// Bytes of one row without padding; a negative width counts as 0. For 850 pixels: lineart (850 +
// 7) / 8 = 107, gray 850, color 2550, and 16-bit color 5100. RunCallback needs rows padded to 4
// bytes and does its own sum.
std::size_t RowBytes(int width, int imageType, int depth) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    const std::size_t sample = depth == 16 ? 2 : 1;
    switch (imageType) {
        case 2: return (w + 7) / 8;
        case 4: return 3 * w * sample;
        default: return w * sample;
    }
}

// One page the way a host drives it: settings, IO_StartScan, the page's dimension, the page start,
// blocks until the height is reached, then the page end, feeding out and IO_EndScan. The order of
// the calls is itself what the trace digest records, so moving one changes the digests.
void RunPage(const Scenario& s, const ModelCapabilities& caps, const fs::path& dir, Log& log) {
    fs::create_directories(dir);
    // Front-only models never get this call. For the others it is made in both cases, so the side
    // setting doesn't depend on a page run earlier in the same process, as in the reselect
    // scenario.
    if (caps.sides != N40_SIDES_FRONT) IO_SetDualScan(s.duplex ? 1 : 0);
    if (s.extra == Extra::kReversed) IO_ReverseMotor(0);
    if (s.extra == Extra::kAdjusted) {
        IO_SetGamma(0.3f, 0.2f, 0.1f);
        IO_SetColor(1, 2, 3);
    }
    log("IO_StartScan", IO_StartScan());
    // Asks for 18 hundredths of an inch more than the window at the bottom. IO_ScanImage and the
    // callback scan use the plain window.
    PageRequest request = Request(s, 18);
    switch (s.extra) {
        case Extra::kAdjusted:
            request.gainAdjust = 9;
            request.offsetAdjust = -6;
            request.gamma = 15;
            request.highlight = 240;
            request.shadow = 12;
            request.threshold = 100;
            break;
        case Extra::kMonoChannel1: request.monoChannel = 1; break;
        case Extra::kMonoChannel2: request.monoChannel = 2; break;
        case Extra::kMonoChannel3: request.monoChannel = 3; break;
        default: break;
    }
    int width = 0;
    int height = 0;
    // Both calls receive width and height by pointer, and the values are logged after each. Those
    // left by IO_StartScanPage are the ones the block loop uses.
    log("IO_GetPageDimension", IO_GetPageDimension(&request, &width, &height));
    log("width", width);
    log("height", height);
    const int started = IO_StartScanPage(&request, &width, &height);
    log("IO_StartScanPage", started);
    log("width", width);
    log("height", height);
    if (started != 0 && width > 0 && height > 0) {
        const std::size_t row = RowBytes(width, s.imageType, s.depth);
        // An even number of lines, about a twentieth of an inch, and at least 2: 300 dpi gives 15,
        // rounded down to 14, and 600 dpi gives 30.
        const int blockLines = std::max(2, s.resolution / 20 / 2 * 2);
        // Room for a doubled block (twice the rows of twice the width) of any depth: what a block
        // writes past the rows it reports is not hashed, but it must not land outside the buffer.
        const std::size_t room = RowBytes(width, 4, 16) * static_cast<std::size_t>(blockLines) * 4 + 64;
        // 0xA5 marks bytes that were never written; reach looks for it. The back buffer has no
        // room at all when only the front is scanned.
        std::vector<std::uint8_t> front(room, 0xA5);
        std::vector<std::uint8_t> back(s.duplex ? room : 0, 0xA5);
        std::size_t frontReach = 0;
        std::size_t backReach = 0;
        // Raises `at` to one past the last byte that differs from the 0xA5 fill, searching from
        // the end down to the old mark. If bytes 0 to 99 were changed, it becomes 100. The buffers
        // aren't refilled between blocks, so the mark covers the whole page; a final byte that
        // happens to be 0xA5 doesn't count.
        auto reach = [](const std::vector<std::uint8_t>& b, std::size_t& at) {
            for (std::size_t i = b.size(); i > at; --i) {
                if (b[i - 1] != 0xA5) {
                    at = i;
                    break;
                }
            }
        };
        int lines = 0;
        int blocks = 0;
        while (lines < height) {
            // The last block asks only for what is left: a height of 100 in blocks of 14 gives
            // seven full blocks and one of 2 lines.
            const int wanted = std::min(blockLines, height - lines);
            const int got = s.duplex ? IO_GetImageBlockDual(front.data(), back.data(), wanted, &request, width, height)
                                     : IO_GetImageBlock(front.data(), wanted, &request, width, height);
            ++blocks;
            // Zero lines or a negative result ends the page. The result is logged, and the closing
            // calls below still run.
            if (got <= 0) {
                log("block failed", got);
                break;
            }
            reach(front, frontReach);
            if (s.duplex) reach(back, backReach);
            // Only the rows reported are saved, and never more than the buffer holds. The back
            // side is saved with the same count.
            const std::size_t bytes = std::min(front.size(), row * static_cast<std::size_t>(got));
            WriteBytes(dir / "front.raw", front.data(), bytes);
            if (s.duplex) WriteBytes(dir / "back.raw", back.data(), bytes);
            lines += got;
            // A short block is taken as the end of the page, for instance when the sheet ends
            // before the window does.
            if (got < wanted) break;
            // Polls the paper sensor between blocks, after every eighth one, so that this mix of
            // calls is in the recording too.
            if (blocks % 8 == 0) log("IO_IsPaperOn", IO_IsPaperOn());
        }
        log("lines", lines);
        log("blocks", blocks);
        log("block bytes written, front", static_cast<long long>(frontReach));
        log("block bytes written, back", static_cast<long long>(backReach));
        // To be read against the two reach values above: they tell how far into the buffer the
        // library wrote, this tells how many bytes a full block should take by RowBytes.
        log("block bytes asked for", static_cast<long long>(row * static_cast<std::size_t>(blockLines)));
    }
    // Reached as well when the page didn't start or a block failed, so every IO_StartScan is
    // followed by IO_EndScan.
    IO_EndScanPage();
    log("IO_IsPaperOn", IO_IsPaperOn());
    // The capability flag chooses the direction in which the sheet leaves the scanner: back for
    // models that return it, otherwise on through.
    log("feed out", (caps.flags & N40_MODEL_RETURNS_SHEET) ? IO_FeedBack() : IO_FeedPage());
    IO_EndScan();
    log("IO_IsPaperOn", IO_IsPaperOn());
}

// OnBlock has no argument for data of its own, so what it needs and counts is in a global. One
// scan at a time can use it.
struct CallbackState {
    fs::path file;
    std::size_t rowBytes = 0;
    int blocks = 0;
    int lines = 0;
};
CallbackState g_callback;

// Counts every call and adds up its lines, but saves rows only from a block that could be locked,
// has lines and comes with `one` equal to 1. The counts in the log can therefore cover more than
// the file holds.
void N40_WINAPI OnBlock(void* block, int lines, int one) {
    ++g_callback.blocks;
    g_callback.lines += lines;
    auto* bytes = static_cast<std::uint8_t*>(IO_GlobalLock(block));
    if (bytes && lines > 0 && one == 1) {
        WriteBytes(g_callback.file, bytes, g_callback.rowBytes * static_cast<std::size_t>(lines));
    }
    // Unlocks only what was locked, and only after the rows have been written out.
    if (bytes) IO_GlobalUnlock(block);
}

void RunCallback(const Scenario& s, const fs::path& dir, Log& log) {
    // The block's rows are in the library's 4-byte units; the page dimension tells the width.
    PageRequest request = Request(s);
    request.resolution = static_cast<std::int16_t>(s.resolution);
    int width = 0;
    int height = 0;
    log("IO_GetPageDimension", IO_GetPageDimension(&request, &width, &height));
    // Rounds the row up to a multiple of 4 bytes: 850 pixels take 852 bytes in gray, and in color
    // 2550 becomes 2552.
    const std::size_t row = s.imageType == 4 ? (3 * static_cast<std::size_t>(width) + 3) / 4 * 4
                                             : (static_cast<std::size_t>(width) + 3) / 4 * 4;
    // Must be in place before IO_Scan_New, because OnBlock reads the path and the row length from
    // it. It also sets both counters to zero.
    g_callback = {dir / "callback.raw", row, 0, 0};
    // The edges go in as top, bottom, left, right, in the window's hundredths of an inch.
    IO_Scan_New(s.imageType, s.resolution, 0, 32, OnBlock, s.window.top, s.window.top + s.window.height,
                s.window.left, s.window.left + s.window.width);
    log("blocks", g_callback.blocks);
    log("lines", g_callback.lines);
}

void RunFlash(const fs::path& dir, Log& log) {
    std::uint8_t data[300];
    // The low byte of i * 7 + 3 takes 256 different values before it repeats, so data shifted
    // within a page or written to the wrong place shows up in what is read back.
    for (int i = 0; i < 300; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // One page, one across a page boundary, one across a sector boundary; each read back.
    for (const int address : {0x70000, 0x700F0, 0x70FF0}) {
        // 0x700F0 plus 300 bytes ends at 0x7021C, past 0x70100 and 0x70200; 0x70FF0 plus 300 ends
        // at 0x7111C, past 0x71000. The second write also covers the last 16 bytes of the first,
        // so the order of the addresses matters.
        const int length = address == 0x70000 ? 256 : 300;
        log("IO_WriteFlash", IO_WriteFlash(data, address, length));
        // Zeroed for each address, so a read that fills nothing saves zeros and not the previous
        // round's bytes. The three rounds add up to 856 bytes in one file.
        std::uint8_t back[300] = {};
        log("IO_ReadFlash", IO_ReadFlash(back, address, length));
        WriteBytes(dir / "flash-read.raw", back, static_cast<std::size_t>(length));
    }
}

void RunEeprom(Log& log) {
    for (const int chip : {1, 2, 4}) {
        log("chip", chip);
        // The write passes the tag in capitals and the read below passes the same letters in small
        // ones, so the log shows how the library treats the case of the tag.
        log("IO_WriteEEPROMInfo", IO_WriteEEPROMInfo(0x4E34, 0x5341, "Recorder Maker", "Recorder Model", "REC0001",
                                                     chip, "VANTRO-EEPRM"));
        short vid = 0;
        short pid = 0;
        // Cleared for each chip, so text read from one chip can't show up in the log of the next.
        char text1[64] = {};
        char text2[64] = {};
        char serial[64] = {};
        log("IO_ReadEEPROMInfo", IO_ReadEEPROMInfo(&vid, &pid, text1, text2, serial, chip, "vantro-eeprm"));
        log("vid", vid);
        log("pid", pid);
        log.Text("text1", text1);
        log.Text("text2", text2);
        log.Text("serial", serial);
    }
    // Same length as the tag used above but different text. The serial number read afterwards
    // shows in the log whether this call changed it.
    log("wrong tag write", IO_WriteEEPROMInfo(1, 2, "a", "b", "c", 1, "WRONG-TAG-12"));
    char serial[64] = {};
    IO_GetSN(serial);
    log.Text("IO_GetSN", serial);
}

// A fixed run through the calls that need no page request. Later calls meet the state earlier ones
// left, such as where the sheet is, so new calls belong at the end if the existing part of the
// trace is to stay comparable.
void RunMisc(Log& log) {
    log("IO_IsDevOK", IO_IsDevOK());
    short vid = 0;
    short pid = 0;
    IO_GetVidPid(&vid, &pid);
    log("vid", vid);
    log("pid", pid);
    log("IO_VerifyID", IO_VerifyID(0x4E34, 0x5341));
    char serial[64] = {};
    IO_GetSN(serial);
    log.Text("IO_GetSN", serial);
    log("IO_IsCalibrationNeeded", IO_IsCalibrationNeeded());
    log("IO_Beeps", IO_Beeps());
    log("IO_IsButtonDown", IO_IsButtonDown());
    log("IO_IsPaperOn", IO_IsPaperOn());
    log("IO_CopyLedOn", IO_CopyLedOn());
    log("IO_CopyLedOff", IO_CopyLedOff());
    log("IO_LightPipeOn", IO_LightPipeOn());
    log("IO_LightPipeOff", IO_LightPipeOff());
    // Nothing is logged for these four; any requests they send still count through the trace.
    IO_indicatorOn(1);
    IO_indicatorOff(1);
    IO_indicatorOn(2);
    IO_indicatorOff(2);
    for (int capability = 0; capability < 10; ++capability) log("IO_IsCapableOf", IO_IsCapableOf(capability));
    char names[256] = {};
    log("IO_GetFilterNames", IO_GetFilterNames(names));
    log.Text("filters", names);
    short a = 0;
    short b = 0;
    short c = 0;
    log("IO_ResolutionInfo", IO_ResolutionInfo(&a, &b, &c));
    log("first", a);
    log("second", b);
    log("third", c);
    IO_FeedOn();
    log("IO_IsPaperOn", IO_IsPaperOn());
    IO_FeedOn_S(50);
    log("IO_StopFeed", IO_StopFeed());
    // Set to 1 for the one IO_FeedBack_S call and to 0 before the feeds that follow.
    IO_ReverseMotor(1);
    log("IO_FeedBack_S", IO_FeedBack_S(30));
    IO_ReverseMotor(0);
    log("IO_FeedPage", IO_FeedPage());
    log("IO_FeedBack", IO_FeedBack());
    log("IO_ResetHardware", IO_ResetHardware());
    log("IO_Clean", IO_Clean());
    // Zeroed first, so entry 0, logged below, has defined contents even if nothing is listed.
    ScannerInfo list[4] = {};
    log("IO_ListScanners", IO_ListScanners(list, 4));
    log.Text("listed model", list[0].model);
    log.Text("listed family", list[0].family);
    log("IO_isScannerConnected", IO_isScannerConnected());
}

// Runs the scenario in the child process; Configure must have set the environment before. It
// returns 0 whatever the library calls answered, because their results are in calls.txt. A
// non-zero exit status thus means that the process didn't get this far.
int RunChild(const Scenario& s, const fs::path& dir) {
    ModelCapabilities caps{};
    IO_ModelCapabilities(s.model, &caps, sizeof caps);
    Log log(dir / "calls.txt");
    log("IO_HasScanner", IO_HasScanner(caps.name));
    switch (s.kind) {
        case Kind::kCalibrate:
            log("IO_IsCalibrationNeeded", IO_IsCalibrationNeeded());
            log("IO_CalibrateScanner", IO_CalibrateScanner(0));
            log("IO_IsCalibrationNeeded", IO_IsCalibrationNeeded());
            break;
        case Kind::kPage: RunPage(s, caps, dir, log); break;
        case Kind::kScanImage:
        case Kind::kScanImageDual: {
            if (caps.sides != N40_SIDES_FRONT) IO_SetDualScan(s.duplex ? 1 : 0);
            PageRequest request = Request(s);
            int width = 0;
            int height = 0;
            // Named strings, because c_str() has to stay valid for the whole of the scan call.
            const std::string front = (dir / "front.bmp").string();
            const std::string back = (dir / "back.bmp").string();
            log("IO_ScanImage", s.kind == Kind::kScanImage
                                    ? IO_ScanImage(&request, front.c_str(), &width, &height)
                                    : IO_ScanImageDual(&request, front.c_str(), back.c_str(), &width, &height));
            log("width", width);
            log("height", height);
            break;
        }
        case Kind::kCallback: RunCallback(s, dir, log); break;
        case Kind::kFlash: RunFlash(dir, log); break;
        case Kind::kEeprom: RunEeprom(log); break;
        case Kind::kMisc: RunMisc(log); break;
        // Each page gets a folder of its own; in a shared one WriteBytes would add the second page
        // to the first one's raw files. The scenario loads several sheets, since it scans more
        // than one page in a single process.
        case Kind::kReselect: {
            RunPage(s, caps, dir / "first", log);
            ModelCapabilities other{};
            IO_ModelCapabilities(0, &other, sizeof other);
            // Takes model 0 as the other model, unless that is of this scenario's own family; then
            // it takes the last model in the table.
            if (std::strcmp(other.family, caps.family) == 0) IO_ModelCapabilities(IO_ModelCount() - 1, &other, sizeof other);
            log.Text("other model", other.name);
            log("IO_HasScanner", IO_HasScanner(other.name));
            log("IO_IsPaperOn", IO_IsPaperOn());
            log("IO_HasScanner", IO_HasScanner(caps.name));
            RunPage(s, caps, dir / "second", log);
            break;
        }
    }
    char reason[512] = {};
    // Read before the final IO_HasScanner call, so the text belongs to the scenario's own calls.
    IO_LastErrorText(reason, sizeof reason);
    log.Text("IO_LastErrorText", reason);
    IO_HasScanner(nullptr);
    return 0;
}

// --- the trace -------------------------------------------------------------------------------------

std::uint32_t Get32(const std::uint8_t* p) {
    // Little-endian. Each byte is widened to unsigned before the shift, so a top byte of 0x80 or
    // more doesn't shift into an int's sign bit.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// A file that is missing or can't be opened gives an empty vector. DigestTrace then reports the
// trace as not ok, while DigestFiles hashes it as a file of length 0.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The usbmon event header's fields this digest reads (offsets of the 64-byte header).
constexpr std::size_t kPcapHeader = 24;
// The pcap header in front of each record; the captured length, which covers the usbmon header and
// the data, is at offset 8 in it.
constexpr std::size_t kRecordHeader = 16;
constexpr std::size_t kMonHeader = 64;

// `ok` is set only when the records fill the file exactly. After an early return the hash is empty
// and `requests` covers just the events before the damage.
struct TraceDigest {
    long long requests = 0;
    std::string hash;
    bool ok = false;
};

// Hashes every event; with `dump`, prints each as a line.
TraceDigest DigestTrace(const fs::path& path, std::FILE* dump, bool withTime = true) {
    TraceDigest d;
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    if (bytes.size() < kPcapHeader) return d;
    Hash h;
    std::size_t at = kPcapHeader;
    std::int64_t start = -1;
    // Stops when no complete pair of headers is left; a remainder at the end then leaves `at`
    // short of the file's size, and `ok` false.
    while (at + kRecordHeader + kMonHeader <= bytes.size()) {
        const std::uint32_t captured = Get32(&bytes[at + 8]);
        const std::uint8_t* mon = &bytes[at + kRecordHeader];
        // Checked before any header field is read: the record must hold a whole usbmon header and
        // lie inside the file.
        if (captured < kMonHeader || at + kRecordHeader + captured > bytes.size()) return d;
        const std::uint8_t type = mon[8];
        const std::uint8_t xfer = mon[9];
        const std::uint8_t endpoint = mon[10];
        // In usbmon a zero flag here means that the setup packet at offset 40 is valid.
        const bool setup = mon[14] == 0;
        const std::uint32_t status = Get32(mon + 28);
        const std::uint32_t length = Get32(mon + 32);
        const std::uint32_t dataBytes = Get32(mon + 36);
        const std::uint8_t* data = mon + kMonHeader;
        // The data length comes from the event itself, so it is checked against the record before
        // the bytes are hashed.
        if (kMonHeader + dataBytes > captured) return d;
        h.Bytes(&type, 1);
        h.Bytes(&xfer, 1);
        h.Bytes(&endpoint, 1);
        if (setup) h.Field(mon + 40, 8);
        h.Number(status);
        h.Number(length);
        h.Field(data, dataBytes);
        // The simulated clock's time since the first event: waits and sleeps count as behaviour.
        const std::int64_t us = static_cast<std::int64_t>(Get32(mon + 16)) * 1000000 + Get32(mon + 24);
        // The first event sets the origin and counts as 0, so the absolute clock value stays out
        // of the hash: events at 2000500 and 2000750 microseconds count as 0 and 250.
        if (start < 0) start = us;
        if (withTime) h.Number(static_cast<std::uint64_t>(us - start));
        // usbmon types: S is a submission and E a submission that failed. Completions, type C, go
        // into the hash but aren't counted, so a request and its answer count once.
        if (type == 'S' || type == 'E') ++d.requests;
        if (dump) {
            std::fprintf(dump, "+%lld %c %s ep %02X", static_cast<long long>(us - start), type,
                         xfer == 2 ? "ctrl" : "bulk", endpoint);
            if (setup) {
                std::fprintf(dump, " setup %02X %02X %04X %04X %04X", mon[40], mon[41], mon[42] | (mon[43] << 8),
                             mon[44] | (mon[45] << 8), mon[46] | (mon[47] << 8));
            }
            Hash dh;
            dh.Bytes(data, dataBytes);
            // Printed as signed, because usbmon reports errors as negative errno values: -32 and
            // not 4294967264.
            std::fprintf(dump, " status %d len %u data %u", static_cast<int>(status), length, dataBytes);
            // Up to 16 bytes are printed in full. Longer data appears only as its hash, which
            // keeps one event on one line.
            if (dataBytes > 0 && dataBytes <= 16) {
                std::fprintf(dump, " [");
                for (std::uint32_t i = 0; i < dataBytes; ++i) std::fprintf(dump, i ? " %02X" : "%02X", data[i]);
                std::fprintf(dump, "]");
            } else if (dataBytes > 16) {
                std::fprintf(dump, " #%s", dh.Hex().c_str());
            }
            std::fprintf(dump, "\n");
        }
        at += kRecordHeader + captured;
    }
    d.ok = at == bytes.size();
    d.hash = h.Hex();
    return d;
}

// Every file below `dir` but the trace, by relative name and contents.
std::string DigestFiles(const fs::path& dir, std::FILE* dump) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // The trace has a digest of its own. registry.ini holds the absolute path of the work
        // folder, which differs from run to run and would make equal builds look different.
        if (entry.is_regular_file() && entry.path().filename() != "trace.pcap" &&
            entry.path().filename() != "stderr.txt" && entry.path().filename() != "registry.ini") {
            files.push_back(fs::relative(entry.path(), dir));
        }
        // The empty last component gives the name a trailing slash. Folders are listed so that one
        // left empty still counts; the loop below knows them by that slash.
        if (entry.is_directory()) files.push_back(fs::relative(entry.path(), dir) / "");
    }
    // The iterator gives entries in no fixed order, so without sorting the same files could hash
    // differently.
    std::sort(files.begin(), files.end());
    Hash h;
    for (const fs::path& f : files) {
        const std::string name = f.generic_string();
        h.Field(name.data(), name.size());
        if (name.back() == '/') continue;
        const std::vector<std::uint8_t> bytes = ReadAll(dir / f);
        h.Field(bytes.data(), bytes.size());
        if (dump) {
            Hash fh;
            fh.Bytes(bytes.data(), bytes.size());
            std::fprintf(dump, "file %s %zu #%s\n", name.c_str(), bytes.size(), fh.Hex().c_str());
        }
    }
    return h.Hex();
}

// --- the parent: one process a scenario -------------------------------------------------------------

std::string Setting(const Scenario& s, const ModelCapabilities& caps, const fs::path& dir) {
    // Builds a text such as NAME@0;serial=S;flash=DIR/flash.bin;sheets=chart; the last two parts
    // are present only when they apply.
    std::string sim = std::string(caps.simulatorName) + "@0;serial=" + caps.simulatedSerial;
    // The simulated flash lies in the scenario's folder. It is therefore copied along with a
    // calibration and counted in the file digest.
    if (caps.flags & N40_MODEL_FLASH_CALIBRATION) sim += ";flash=" + (dir / "flash.bin").string();
    if (!s.sheets.empty()) sim += ";sheets=" + s.sheets;
    return sim;
}

// Puts the scenario's settings in force (in the child, before the library reads any).
void Configure(const Scenario& s, const fs::path& dir) {
    ModelCapabilities caps{};
    IO_ModelCapabilities(s.model, &caps, sizeof caps);
    setenv("NORVEX40_SIM", Setting(s, caps, dir).c_str(), 1);
    setenv("NORVEX40_APPDATA", (dir / "appdata").c_str(), 1);
    setenv("NORVEX40_TRACE", (dir / "trace.pcap").c_str(), 1);
    setenv("NORVEX40_DEBUG", "1", 1);
    // Both could come in from the shell that started the recorder, and the result would then
    // depend on the user's environment.
    unsetenv("NORVEX40_EEPROM_TAG");
    unsetenv("NORVEX40_IDCARD_SDK_DIR");
    // Both product keys point to the same install folder, which is created here. Without the flag
    // the variable is removed, so an inherited one has no effect.
    if (s.registry) {
        const fs::path reg = dir / "registry.ini";
        std::ofstream out(reg);
        out << "[SoftWare\\Corvalis\\FolioSmith EZ]\nInstallPath=" << (dir / "install").string()
            << "\n[SoftWare\\Corvalis\\FolioSmith .Doc]\nInstallPath=" << (dir / "install").string() << "\n";
        fs::create_directories(dir / "install");
        setenv("NORVEX40_REGISTRY", reg.c_str(), 1);
    } else {
        unsetenv("NORVEX40_REGISTRY");
    }
}

// The recorder's own binary, resolved through /proc/self/exe. Main sets it first, and Spawn starts
// it again with --child.
fs::path g_self;

// The parent returns at once with the process id. The child sends its output away and starts this
// program afresh, so no library state passes from the parent or between scenarios.
pid_t Spawn(const Scenario& s, const fs::path& dir) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const std::string err = (dir / "stderr.txt").string();
    // Exit status 3 means the output couldn't be redirected, 127 that the program couldn't be
    // started. _exit leaves without flushing stdio buffers inherited from the parent.
    if (std::freopen(err.c_str(), "wb", stderr) == nullptr) _exit(3);
    if (std::freopen("/dev/null", "wb", stdout) == nullptr) _exit(3);
    execl(g_self.c_str(), g_self.c_str(), "--child", s.name.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Lays out the scenario's folder: the family's calibration scenario's when it starts calibrated.
void Prepare(const Scenario& s, const fs::path& work, const fs::path& dir) {
    // An earlier run's folder goes first, as with --keep; the raw files are appended to and would
    // otherwise keep their old contents.
    fs::remove_all(dir);
    const std::string family = s.name.substr(0, s.name.find('/'));
    if (s.calibrated) {
        fs::copy(work / (family + "/calibrate"), dir, fs::copy_options::recursive);
        // These belong to the calibration run. Were they left in, a child that died early would be
        // judged by the calibration's trace.
        for (const char* name : {"trace.pcap", "stderr.txt", "calls.txt"}) fs::remove(dir / name);
    } else {
        fs::create_directories(dir);
    }
}

struct Result {
    TraceDigest trace;
    std::string files;
    // Holds until reap stores the real exit status.
    int status = -1;
};

// Serves both sides: with --child it is one scenario's process, without it the parent that starts
// the processes. Every call builds the same scenario list first.
int Main(int argc, char** argv) {
    g_self = fs::read_symlink("/proc/self/exe");
    const std::vector<Scenario> scenarios = Scenarios();
    auto find = [&](const std::string& name) -> const Scenario* {
        for (const Scenario& s : scenarios) {
            if (s.name == name) return &s;
        }
        return nullptr;
    };
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Scenario& s : scenarios) std::printf("%s\n", s.name.c_str());
        return 0;
    }
    // Configure comes first, because RunChild selects the scanner straight away and the settings
    // must be in the environment by then.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        const Scenario* s = find(argv[2]);
        if (!s) return 2;
        Configure(*s, argv[3]);
        return RunChild(*s, argv[3]);
    }
    if (argc == 4 && std::strcmp(argv[1], "--dump") == 0) {
        // The folder given must be the scenario's own, the one with trace.pcap in it. Normal runs
        // delete traces, so it has to come from a run with --keep.
        DigestTrace(fs::path(argv[3]) / "trace.pcap", stdout);
        DigestFiles(argv[3], stdout);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s OUT.txt [-j N] [--only TEXT] [--keep DIR] | --list | --dump SCENARIO DIR\n",
                     argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    int jobs = 6;
    std::string only;
    fs::path work;
    bool keep = false;
    // Options are read as pairs of name and value. -j gives at least 1, also for 0 or for text
    // that isn't a number.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-j") == 0) jobs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
        else if (std::strcmp(argv[i], "--keep") == 0) {
            work = argv[i + 1];
            keep = true;
        }
    }
    if (work.empty()) {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
        // literal.
        char templ[] = "/tmp/n40-digests-XXXXXX";
        if (!mkdtemp(templ)) return 2;
        work = templ;
    }
    fs::create_directories(work);
    // Calibrations first (the other scenarios start from their folders), then the rest.
    std::vector<const Scenario*> order;
    for (const Scenario& s : scenarios) {
        // The slash keeps the match exact. Calibrations are taken even when --only doesn't name
        // them, because the chosen scenarios are built from their folders.
        if (s.name.ends_with("/calibrate")) order.push_back(&s);
    }
    const std::size_t firstPhase = order.size();
    for (const Scenario& s : scenarios) {
        if (!s.name.ends_with("/calibrate") && (only.empty() || s.name.find(only) != std::string::npos)) {
            order.push_back(&s);
        }
    }
    std::map<std::string, Result> results;
    std::map<pid_t, const Scenario*> running;
    // With all = false it waits only until a slot is free: at 6 jobs and 6 running it collects one
    // and returns. With all = true it waits for every child.
    auto reap = [&](bool all) {
        while (!running.empty() && (all || static_cast<int>(running.size()) >= jobs)) {
            int status = 0;
            // Children come back in the order they finish, hence the map from process id to
            // scenario.
            const pid_t pid = wait(&status);
            if (pid < 0) break;
            const Scenario* s = running[pid];
            running.erase(pid);
            const fs::path dir = work / s->name;
            Result& r = results[s->name];
            // A child ended by a signal gets 128 plus the signal's number, as in a shell: a
            // segmentation fault, signal 11, gives 139.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.trace = DigestTrace(dir / "trace.pcap", nullptr);
            r.files = DigestFiles(dir, nullptr);
            // Removed only after it has been digested, so the traces don't pile up. Calibration
            // folders stay untouched, since other scenarios copy from them.
            if (!keep && !s->name.ends_with("/calibrate")) fs::remove(dir / "trace.pcap");
        }
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        // A barrier between the phases: every calibration must be finished before Prepare copies
        // the first folder.
        if (i == firstPhase) reap(true);
        reap(false);
        const fs::path dir = work / order[i]->name;
        Prepare(*order[i], work, dir);
        running[Spawn(*order[i], dir)] = order[i];
    }
    reap(true);

    std::ofstream file(out);
    long long total = 0;
    int bad = 0;
    std::map<std::string, std::pair<int, long long>> perFamily;
    // Written in the order of the list and not of completion, so two outputs line up whatever the
    // number of jobs.
    for (const Scenario* s : order) {
        const Result& r = results[s->name];
        file << s->name << " requests=" << r.trace.requests << " trace=" << (r.trace.ok ? r.trace.hash : "unreadable")
             << " files=" << r.files << " exit=" << r.status << "\n";
        total += r.trace.requests;
        // Counts a scenario once, whether the process failed, its trace couldn't be read to the
        // end, or both.
        if (r.status != 0 || !r.trace.ok) ++bad;
        auto& fam = perFamily[s->name.substr(0, s->name.find('/'))];
        ++fam.first;
        fam.second += r.trace.requests;
    }
    for (const auto& [family, counts] : perFamily) {
        std::printf("%-14s %4d scenarios %9lld requests\n", family.c_str(), counts.first, counts.second);
    }
    std::printf("%zu scenarios, %lld requests, %d did not run to the end; digests in %s\n", order.size(), total, bad,
                out.c_str());
    // Without --keep the work folder is the one mkdtemp made, so nothing the user named is deleted
    // here.
    if (!keep) fs::remove_all(work);
    // 0 when every scenario ran to its end and 1 when some didn't; 2 is used above for wrong usage
    // or a missing temporary folder.
    return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
