// A front door of the library: the way one kind of host gets pages out of a scanner. A job names the
// model, mode, resolution, depth, sides and window and carries the simulator setting (the sheets in
// the feeder) and the data folder; the result is the pages as images. Each front door is one class:
// the exports called in this process through the front ends' page reader (ExportsDoor), the built
// norvex40-scan writing PNM files (ToolDoor), scanimage through the SANE backend (SaneDoor) and a
// client of the network scanner server (EsclDoor).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace n40::conformance {

enum class Mode { kColor, kGray, kLineart, kInfrared };

struct Job {
    std::string model;           // as IO_HasScanner takes it
    Mode mode = Mode::kColor;
    int resolution = 300;
    int depth = 8;               // 16: two bytes a sample (the PageRider)
    bool duplex = false;         // both sides of the sheet
    // The window in millimetres from the top-left corner of each side of the sheet as its image shows
    // it; a width or height of 0 asks for the front end's default (its scan width; to the sheet's end).
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double sheetWidth = 0;       // the sheet's width in millimetres, for a face-down front; 0: not said
    bool calibrate = false;      // calibrate on the first sheet, then scan the next
    std::string simulator;       // the NORVEX40_SIM setting: the scanner and the sheets in its feeder
    std::filesystem::path dataFolder;  // NORVEX40_APPDATA: the calibration files live here
};

// One page: rows from the top, samples 0..255 (16 bits: 0..65535), colour as R, G, B; line art as 0
// (black) or 255 (white).
struct Page {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 or 3
    int bits = 0;      // bits per sample as the front door delivered them: 1, 8 or 16
    std::vector<std::uint16_t> samples;

    int At(int x, int y, int c) const {
        return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                           static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    }
    // The sample as an 8-bit level.
    double Level(int x, int y, int c) const { return bits == 16 ? At(x, y, c) / 257.0 : At(x, y, c); }
};

struct Result {
    bool ok = false;
    std::string error;        // why not, one line
    std::vector<Page> pages;  // front, then back
};

class FrontDoor {
public:
    virtual ~FrontDoor() = default;
    // A short name for messages ("exports", "tool").
    virtual const char* Name() const = 0;
    // Scans the job's sheet (after calibrating, when it asks for that). The simulator is set up anew
    // from the job's setting. A door that takes every sheet of the feeder, as a host's batch does,
    // delivers the pages of each in turn.
    virtual Result Scan(const Job& job) = 0;
    // Why a host of this door cannot ask for the job (a mode or a setting its protocol has no word
    // for); empty when it can.
    virtual std::string Unstated(const Job& /*job*/) const { return {}; }
};

// The exports in this process, through the page reader every front end shares.
std::unique_ptr<FrontDoor> MakeExportsDoor();
// The norvex40-scan binary at `tool`, run as a child process that writes PNM pages into `workFolder`.
std::unique_ptr<FrontDoor> MakeToolDoor(const std::filesystem::path& tool, const std::filesystem::path& workFolder);

// The real scanimage through the test's libsane.so.1 onto the SANE backend: `runScanimage` is
// tests/sane/run-scanimage.sh, `libraryFolder` holds libsane.so.1 and libsane-norvex40.so.1,
// `preload` what scanimage needs preloaded (a sanitizer's runtime; empty: nothing).
struct SaneFrontend {
    std::filesystem::path runScanimage;
    std::filesystem::path scanimage;
    std::filesystem::path libraryFolder;
    std::string preload;
};
std::unique_ptr<FrontDoor> MakeSaneDoor(const SaneFrontend& frontend, const std::filesystem::path& workFolder);

// norvex40-escl at `server` on a loopback port, one job posted and its pages fetched, run by the
// tests' eSCL helper script `support` (escl_support.py run-job) under `python`.
struct EsclClient {
    std::filesystem::path python;
    std::filesystem::path support;
    std::filesystem::path server;
};
std::unique_ptr<FrontDoor> MakeEsclDoor(const EsclClient& client, const std::filesystem::path& workFolder);

}  // namespace n40::conformance
