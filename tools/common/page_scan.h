// One sheet through the library's page interface, as every front end scans it (the command-line
// tool, the SANE backend, the network server): the page request from a window, the block reads,
// the rows put in one order, the page's end with the sheet, and the sheet out of the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "norvex40.h"

namespace n40::frontend {

// The page request's image types.
enum class Mode { kColor = 4, kGray = 1, kLineart = 2, kInfrared = 64 };

struct PageSettings {
    Mode mode = Mode::kColor;
    int resolution = 300;
    int depth = 8;              // bits per sample: 8, or 16 on a model that delivers them
    bool duplex = false;        // both sides of the sheet
    int threshold = 128;        // line art: a gray value above it is white
    // The window, hundredths of an inch from the top-left corner of each side of the sheet as its
    // image shows it. A window taller than the sheet ends with the sheet.
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    // The sheet's width, hundredths of an inch: where a model's front goes in face down, its left
    // edge lies this far from the guide. 0: the width of the sheet the model is made for.
    int sheetWidth = 0;
    // Two-byte samples most significant byte first (as PNG and PNM hold them); else least first.
    bool bigEndianSamples = true;
};

// The rows a page delivers: top row first, packed without padding. 24 bits: red, green, blue;
// 8 bits: gray, 0 black; 1 bit: the leftmost pixel in the most significant bit, a set bit white;
// 48 and 16 bits: the same in two-byte samples.
struct PageFormat {
    int width = 0;              // exactly the window's width in pixels
    int bitsPerPixel = 0;       // 1, 8, 16, 24 or 48
    int resolution = 0;
    std::size_t rowBytes = 0;
    bool duplex = false;
};

// Receives a page as it is scanned.
class PageSink {
public:
    virtual ~PageSink() = default;
    // Once, when the sheet is in and the first rows are coming; false stops the page (failed).
    virtual bool Begin(const PageFormat& format) = 0;
    // `count` rows of side 0 (the front) or 1 (the back); false stops the page (failed).
    virtual bool Rows(int side, const std::uint8_t* rows, int count) = 0;
    // Lines read of the lines the window may take, after every block.
    virtual void Progress(long long /*done*/, long long /*total*/) {}
};

enum class PageResult { kScanned, kNoSheet, kFailed, kInterrupted };

// What a page that does not fit into the memory the process may have fails with.
inline constexpr char kOutOfMemory[] = "out of memory (the page needs more than this process may have)";

// Where the sheet went once the page ended.
enum class SheetFate { kNotDrawnIn, kEjected, kReturned, kStuck };

struct PageOutcome {
    PageResult result = PageResult::kFailed;
    SheetFate sheet = SheetFate::kNotDrawnIn;
    std::string error;          // kFailed: what went wrong, one line
    long long lines = 0;        // rows delivered per side
    bool widthClipped = false;  // the window reached past what the scanner sees across: it was cut there
};

// Bytes of a packed row of `width` pixels at `bitsPerPixel`; 0 when either is not usable.
std::size_t PackedRowBytes(int width, int bitsPerPixel);

// The type the scanner is asked for: line art of a model that ignores the request's threshold is
// scanned in gray and thresholded here.
Mode ScannedMode(const ModelCapabilities& model, Mode mode);

// The page request of the library's defaults with the settings' type, resolution, threshold and
// window, and `extraBottom` hundredths of an inch more paper at its end.
PageRequest BuildRequest(const PageSettings& settings, Mode scanned, int extraBottom);

// Scans the next sheet of the feeder into `sink`: the window where the settings put it on the sheet,
// at every resolution and in every mode (the page request is chosen from the model's position
// factors, and what the scanner scans beyond the window is cut away by where IO_GetPageState says
// the page lies on the sheet), down to the end of the window or of the sheet, whichever comes first.
// A window that starts past the sheet's end, or that the scanner cannot reach, fails with the reason.
// The scanner must be open; `cancelled` is asked between blocks (it may be set from a signal handler
// or another thread).
PageOutcome ScanSheet(const ModelCapabilities& model, const PageSettings& settings, PageSink& sink,
                      const std::function<bool()>& cancelled);

}  // namespace n40::frontend
