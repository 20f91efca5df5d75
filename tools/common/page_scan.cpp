// One sheet through the library's page interface.
#include "page_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

namespace n40::frontend {
namespace {

// Lengths of the library's page state: 1/4800 inch, 48 to the hundredth.
constexpr int kUnitsPerHundredth = 48;
constexpr double kUnitsPerInch = 4800;
// Where the first line falls is known once the page has started: the request asks for the window
// this much earlier, and what comes before the window is read and thrown away. It covers a scanning
// slope's run-up that the feed does not take in, and a start line that the parameter set adds.
constexpr int kTopMargin = 10;
// The request's lines reach this much past the window, for what the margin and a feed that runs
// ahead of its position factor add before the window.
constexpr int kBottomMargin = 80;
// Every design's window starts at most this far before the sheet's edge at the guide.
constexpr int kGuideMargin = 15;
// The library keeps a window's right edge within nine inches.
constexpr int kWidestWindow = 900;
// The longest page the library starts, in lines.
constexpr long long kMaxPageLines = 31200;
// Image blocks of about this many bytes at most: the paper sensor is read between two, so that the
// sheet's end is known within the rows the scanner makes while one block is read.
constexpr std::size_t kBlockBytes = 16384;
// Readings of the page state that settle an end the paper sensor gave once.
constexpr int kSettleReadings = 4;
// The strip that brings a sheet's trailing edge back to the paper sensor: an inch wide and long, read
// in blocks of a fiftieth of an inch at 300 dpi.
constexpr int kReturnStrip = 100;
constexpr int kReturnBlockLines = 6;
// A model that doubles the image may deliver up to twice the rows and twice the bytes per row of
// what the block asked for; the block buffer leaves room for that.
constexpr int kBlockRoom = 4;

int BitsPerPixel(Mode mode, int depth) {
    switch (mode) {
    case Mode::kColor: return depth == 16 ? 48 : 24;
    case Mode::kLineart: return 1;
    case Mode::kGray: return depth == 16 ? 16 : 8;
    case Mode::kInfrared: return 8;
    }
    return 8;
}

std::string BlockError(int code) {
    switch (code) {
    case -2: return "the driver ran out of memory";
    case -5: return "the scanner does not support this mode";
    case -6: return "reading from the scanner failed";
    case -7: return "the scanner is not open";
    default: return "the scanner delivered no image lines (code " + std::to_string(code) + ")";
    }
}

std::string Millimetres(double units) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f mm", units / kUnitsPerInch * 25.4);
    return text;
}

// Puts the library's rows into the page's order and form. The RX410 family and the RX640 hand each
// block over with its last line first and colour pixels as blue, green, red (the order of a Windows
// bitmap); the PageRider top row first in red, green, blue, its 16-bit samples little-endian; the
// RX720P and the Norvex40 top row first in blue, green, red. The library's rows are wider than the
// window (the whole width the scanner was asked for): each side keeps the window's columns, from its
// own first column.
class RowConverter {
public:
    RowConverter(const ModelCapabilities& model, const PageSettings& s, int scannedBits, std::size_t scannedRowBytes,
                 const PageFormat& page, const int (&firstColumn)[2])
        : topFirst_((model.flags & N40_MODEL_ROWS_TOP_FIRST) != 0),
          swapColour_((scannedBits == 24 || scannedBits == 48) && (model.flags & N40_MODEL_RGB_PIXELS) == 0),
          wide_(scannedBits == 16 || scannedBits == 48),
          swapBytes_(wide_ && s.bigEndianSamples),
          threshold_(scannedBits == 8 && page.bitsPerPixel == 1),
          scannedBits_(scannedBits),
          level_(s.threshold),
          scannedRowBytes_(scannedRowBytes),
          page_(page),
          firstColumn_{firstColumn[0], firstColumn[1]} {}

    // Converts `count` rows of a block of `blockRows` rows, from the block's row `from` in page order,
    // and hands them to the sink.
    bool Deliver(PageSink& sink, int side, const std::uint8_t* block, int blockRows, int from, int count) {
        converted_.resize(page_.rowBytes * static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const int r = topFirst_ ? from + i : blockRows - 1 - (from + i);
            Convert(block + static_cast<std::size_t>(r) * scannedRowBytes_, firstColumn_[side],
                    converted_.data() + static_cast<std::size_t>(i) * page_.rowBytes);
        }
        return sink.Rows(side, converted_.data(), count);
    }

private:
    void Convert(const std::uint8_t* row, int column, std::uint8_t* to) const {
        if (threshold_) {
            std::fill(to, to + page_.rowBytes, std::uint8_t{0});
            for (int x = 0; x < page_.width; ++x) {
                if (row[column + x] > level_) to[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
            return;
        }
        if (scannedBits_ == 1) {
            std::fill(to, to + page_.rowBytes, std::uint8_t{0});
            for (int x = 0; x < page_.width; ++x) {
                const int from = column + x;
                if ((row[from >> 3] >> (7 - (from & 7))) & 1) to[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
            return;
        }
        std::copy(row + static_cast<std::size_t>(column) * (scannedBits_ / 8),
                  row + static_cast<std::size_t>(column) * (scannedBits_ / 8) + page_.rowBytes, to);
        if (swapBytes_) {
            for (std::size_t x = 0; x + 1 < page_.rowBytes; x += 2) std::swap(to[x], to[x + 1]);
        }
        if (!swapColour_) return;
        const std::size_t sample = wide_ ? 2 : 1;
        const std::size_t pixel = 3 * sample;
        for (std::size_t x = 0; x + pixel <= page_.rowBytes; x += pixel) {
            for (std::size_t b = 0; b < sample; ++b) std::swap(to[x + b], to[x + 2 * sample + b]);
        }
    }

    bool topFirst_;
    bool swapColour_;
    bool wide_;
    bool swapBytes_;
    bool threshold_;
    int scannedBits_;
    int level_;
    std::size_t scannedRowBytes_;
    PageFormat page_;
    int firstColumn_[2];
    std::vector<std::uint8_t> converted_;
};

class BlockReader {
public:
    BlockReader(PageRequest* request, int width, int height, std::size_t rowBytes, int blockLines, bool twoSided)
        : request_(request), width_(width), height_(height), blockLines_(blockLines), rowBytes_(rowBytes),
          twoSided_(twoSided), front_(rowBytes_ * static_cast<std::size_t>(blockLines) * kBlockRoom),
          back_(twoSided ? front_.size() : 0) {}

    // Reads one block of up to `count` lines. Returns the lines read (fewer than asked: the scan has
    // ended), or -1 with *error set when none came.
    long long Read(long long count, std::string* error) {
        const int wanted = static_cast<int>(std::min<long long>(blockLines_, count));
        const int got = twoSided_ ? IO_GetImageBlockDual(front_.data(), back_.data(), wanted, request_, width_, height_)
                                  : IO_GetImageBlock(front_.data(), wanted, request_, width_, height_);
        if (got <= 0) {
            *error = BlockError(got);
            return -1;
        }
        return std::min<long long>({got, 1LL * blockLines_ * kBlockRoom, count});
    }
    const std::uint8_t* Front() const { return front_.data(); }
    const std::uint8_t* Back() const { return back_.data(); }

private:
    PageRequest* request_;
    int width_;
    int height_;
    int blockLines_;
    std::size_t rowBytes_;
    bool twoSided_;
    std::vector<std::uint8_t> front_;
    std::vector<std::uint8_t> back_;
};

// The page state after one more reading; an end the paper sensor gave once is read again until a
// second reading confirms it or two readings of paper take it back.
bool ReadState(PageState* state) {
    if (IO_GetPageState(state, static_cast<int>(sizeof *state)) != 1) return false;
    for (int k = 0; k < kSettleReadings && state->sheetEnd >= 0 && state->sheetEndSure == 0; ++k) {
        if (IO_GetPageState(state, static_cast<int>(sizeof *state)) != 1) return false;
    }
    return true;
}

// The page request for the window: the whole width from the scanner's first pixel up to where the
// window ends across on either side, from a `top` the model's position factor puts just before the
// window, as far down as the window reaches.
PageSettings RequestWindow(const ModelCapabilities& model, const PageSettings& s, int sheetWidth) {
    const bool faceDown = (model.flags & N40_MODEL_FRONT_FACE_DOWN) != 0;
    const int frontRight = faceDown ? sheetWidth - s.left : s.left + s.width;
    const int right = std::max(frontRight, s.duplex ? s.left + s.width : 0);
    PageSettings r = s;
    r.left = 0;
    r.width = std::clamp(right + kGuideMargin, 1, kWidestWindow);
    const int step = model.topStep[s.resolution > 300 ? 1 : 0];
    r.top = step > 0 && s.top > kTopMargin ? (s.top - kTopMargin) * kUnitsPerHundredth / step : 0;
    const long long before = s.top - 1LL * r.top * step / kUnitsPerHundredth;
    const long long longest = kMaxPageLines * 100 / std::max(1, s.resolution);
    r.height = static_cast<int>(std::min<long long>({s.height + before + kBottomMargin, longest, 32767LL - r.top}));
    return r;
}

// A model without a forward eject hands the sheet back out through its entry. Its feed back moves a
// sheet only while the paper sensor sees it, and a page that ended with the sheet has carried the
// trailing edge past the sensor: a strip scanned with the motor turned back brings the edge over the
// sensor again, and the feed back then takes the sheet out of the rollers.
void ReturnThroughEntry() {
    if (IO_IsPaperOn() != 1 && IO_StartScan() == 1) {
        IO_ReverseMotor(0);
        PageSettings strip;
        strip.mode = Mode::kGray;
        strip.width = kReturnStrip;
        strip.height = kReturnStrip;
        PageRequest request = BuildRequest(strip, Mode::kGray, 0);
        int width = 0;
        int height = 0;
        if (IO_GetPageDimension(&request, &width, &height) == 1 && IO_StartScanPage(&request, &width, &height) != 0) {
            std::vector<std::uint8_t> block(static_cast<std::size_t>(width) * kReturnBlockLines);
            for (int done = 0; done < height && IO_IsPaperOn() != 1; done += kReturnBlockLines) {
                if (IO_GetImageBlock(block.data(), kReturnBlockLines, &request, width, height) != kReturnBlockLines) break;
            }
        }
        IO_EndScanPage();
    }
    IO_FeedBack();
}

}  // namespace

std::size_t PackedRowBytes(int width, int bitsPerPixel) {
    if (width < 1) return 0;
    switch (bitsPerPixel) {
    case 1: return (static_cast<std::size_t>(width) + 7) / 8;
    case 8: case 16: case 24: case 48: return static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel / 8);
    default: return 0;
    }
}

Mode ScannedMode(const ModelCapabilities& model, Mode mode) {
    return mode == Mode::kLineart && (model.flags & N40_MODEL_PROGRAMS_THRESHOLD) == 0 ? Mode::kGray : mode;
}

// Gray, line art and infrared ask for mono channel 0: the true gray (and the infrared light's one
// channel) in which the calibration measures their references; the default channel 2 would sample
// green against gray references.
PageRequest BuildRequest(const PageSettings& s, Mode scanned, int extraBottom) {
    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(scanned);
    r.resolution = static_cast<std::int16_t>(s.resolution);
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.outputMode = static_cast<std::int16_t>(s.depth == 16 ? 2 : 0);  // 2: 16-bit samples
    r.threshold = static_cast<std::int16_t>(s.threshold);
    r.monoChannel = scanned == Mode::kColor ? 2 : 0;
    r.top = static_cast<std::int16_t>(s.top);
    r.left = static_cast<std::int16_t>(s.left);
    r.bottom = static_cast<std::int16_t>(std::min(s.top + s.height + extraBottom, 32767));
    r.right = static_cast<std::int16_t>(s.left + s.width);
    return r;
}

// One page through the order of calls of the interface: start, page size, page start, the page's
// place on the sheet, then blocks until the window or the sheet ends (the rows before the window
// thrown away), then the sheet out forwards, or back out of the entry on a model that returns it. The
// page state is read after every block: once the paper sensor has seen the trailing edge the page
// ends with the sheet, while the sheet is still in the rollers. A window longer than the sheet would
// otherwise run the sheet out during the scan, and the eject move after it would draw the next sheet
// in. A two-sided scan reads both sides of each block at once.
PageOutcome ScanSheet(const ModelCapabilities& model, const PageSettings& s, PageSink& sink,
                      const std::function<bool()>& cancelled) {
    PageOutcome out;
    const bool returnsSheet = (model.flags & N40_MODEL_RETURNS_SHEET) != 0;
    const bool faceDown = (model.flags & N40_MODEL_FRONT_FACE_DOWN) != 0;
    const int sheetWidth = s.sheetWidth > 0 ? s.sheetWidth : model.sheetWidth;
    // The side mode comes first: it selects the two-sided set-up for the page dimension and start.
    if (model.sides != N40_SIDES_FRONT) IO_SetDualScan(s.duplex ? 1 : 0);
    if (IO_StartScan() != 1) {
        out.error = "the scanner did not start";
        return out;
    }
    const Mode scanned = ScannedMode(model, s.mode);
    PageRequest request = BuildRequest(RequestWindow(model, s, sheetWidth), scanned, 0);
    int width = 0;
    int height = 0;
    const bool doubled = model.doubledResolution != 0 && s.resolution == model.doubledResolution;
    const int scannedBits = BitsPerPixel(scanned, s.depth);
    PageState state{};
    bool sheetIn = false;
    if (IO_GetPageDimension(&request, &width, &height) != 1) {
        out.error = "the scanner refused the window";
    } else if (IO_StartScanPage(&request, &width, &height) == 0) {
        out.error = "the scanner did not start the page";
    } else if (!ReadState(&state)) {
        out.error = "the scanner does not tell where the page lies";
    } else try {
        // Where the window lies in what the scanner scans: its first row, and on each side its first
        // column (a face-down front is delivered mirrored back, its left edge a sheet's width from
        // the guide).
        const double pitch = kUnitsPerInch / s.resolution;
        const long long firstRow = std::llround((1.0 * s.top * kUnitsPerHundredth - state.rowTop) / pitch);
        const int uprightColumn =
            static_cast<int>(std::lround((1.0 * s.left * kUnitsPerHundredth - state.guideLeft) / pitch));
        const int frontColumn =
            faceDown ? static_cast<int>(std::lround(
                           width - (1.0 * (sheetWidth - s.left) * kUnitsPerHundredth - state.guideLeft) / pitch))
                     : uprightColumn;
        const int columns[2] = {frontColumn, uprightColumn};
        PageFormat page;
        page.width = static_cast<int>(1LL * s.resolution * s.width / 100);
        for (int side = 0; side < (s.duplex ? 2 : 1); ++side) {
            if (width - columns[side] < page.width) {
                page.width = width - columns[side];
                out.widthClipped = true;
            }
        }
        page.bitsPerPixel = BitsPerPixel(s.mode, s.depth);
        page.resolution = s.resolution;
        page.rowBytes = PackedRowBytes(page.width, page.bitsPerPixel);
        page.duplex = s.duplex;
        const std::size_t scannedRowBytes = PackedRowBytes(width, scannedBits);
        // What a row costs on the wire: at least a byte a pixel and side (two-sided line art crosses
        // as gray).
        const std::size_t wireRowBytes =
            std::max<std::size_t>(1, PackedRowBytes(width, std::max(scannedBits, 8)) * (s.duplex ? 2 : 1));
        // Blocks of at most about 0.02 inch and kBlockBytes of the wire, even at a doubled resolution
        // so that it delivers whole blocks.
        const int fitting = static_cast<int>(std::min<std::size_t>(s.resolution / 50, kBlockBytes / wireRowBytes));
        const int blockLines = doubled ? std::max(2, fitting / 2 * 2) : std::max(1, fitting);
        BlockReader reader(&request, width, height, scannedRowBytes, blockLines, s.duplex);
        RowConverter converter(model, s, scannedBits, scannedRowBytes, page, columns);
        const long long windowRows = 1LL * s.resolution * s.height / 100;
        // The scan's rows the page needs: to the window's end, or to the sheet's once that is known.
        const auto endRow = [&] {
            return state.sheetEnd >= 0 ? std::min<long long>(firstRow + windowRows, state.sheetEnd) : firstRow + windowRows;
        };
        const auto sheetEndText = [&] { return Millimetres(state.rowTop + state.sheetEnd * pitch); };
        long long scanRow = 0;
        long long lines = 0;
        bool begun = false;
        bool stopped = false;
        bool kept = true;
        if (firstRow < 0) {
            out.error = "the window's top edge at " + Millimetres(s.top * kUnitsPerHundredth) +
                        " lies above the first line the scanner reaches at " + std::to_string(s.resolution) + " dpi (" +
                        Millimetres(state.rowTop) + ")";
        } else if (columns[0] < 0 || columns[1] < 0 || page.width < 1) {
            out.error = "the window's left edge lies outside what the scanner sees across the sheet at " +
                        std::to_string(s.resolution) + " dpi";
        }
        while (out.error.empty() && scanRow < endRow() && !cancelled()) {
            long long count = std::min<long long>({blockLines, endRow() - scanRow, height - scanRow});
            if (count <= 0) break;
            if (doubled && count % 2 != 0) count = count + 1 <= height - scanRow ? count + 1 : count - 1;
            if (count <= 0) break;
            const long long got = reader.Read(count, &out.error);
            if (got < 0) break;
            if (!ReadState(&state)) {
                out.error = "the scanner does not tell where the page lies";
                break;
            }
            sheetIn = sheetIn || state.paperSeen == 1;
            // Once the scanner has scanned every row the page needs, the sheet stops where it is, in
            // the rollers (the rows still waiting in the scanner are read all the same).
            if (!stopped && state.rowsScanned >= endRow()) {
                IO_StopFeed();
                stopped = true;
            }
            // The window's first row: by now the scan line has passed the sheet's leading edge, so the
            // paper sensor before it has seen a sheet if there is one.
            if (!begun && scanRow + got > firstRow) {
                if (state.paperSeen != 1) {
                    // A window that starts down the sheet has the scanner feed the sheet that far first:
                    // a sheet that ends before it has gone by the sensor unseen.
                    if (s.top > 0) {
                        out.error = "no sheet came under the window: the feeder is empty, or the sheet ends before the "
                                    "window's top edge at " + Millimetres(s.top * kUnitsPerHundredth);
                    }
                    out.result = PageResult::kNoSheet;
                    break;
                }
                if (state.sheetEnd >= 0 && state.sheetEnd <= firstRow) {
                    out.error = "the window starts " + Millimetres(s.top * kUnitsPerHundredth) +
                                " down, past the end of the sheet at " + sheetEndText();
                    break;
                }
                if (!sink.Begin(page)) {
                    out.error = "the page could not be kept";
                    break;
                }
                begun = true;
            }
            const long long from = std::max(scanRow, firstRow);
            const long long to = std::min(scanRow + got, endRow());
            if (begun && to > from) {
                const int rows = static_cast<int>(to - from);
                const int offset = static_cast<int>(from - scanRow);
                kept = converter.Deliver(sink, 0, reader.Front(), static_cast<int>(got), offset, rows) &&
                       (!s.duplex || converter.Deliver(sink, 1, reader.Back(), static_cast<int>(got), offset, rows));
                if (!kept) {
                    out.error = "the page could not be kept";
                    break;
                }
                lines += rows;
            }
            scanRow += got;
            sink.Progress(scanRow, endRow());
            if (got < count) break;
        }
        // The sheet's end came before the window's first row was reached.
        if (!begun && out.error.empty() && out.result == PageResult::kFailed && !cancelled() &&
            state.sheetEnd >= 0 && state.sheetEnd <= firstRow) {
            out.error = "the window starts " + Millimetres(s.top * kUnitsPerHundredth) +
                        " down, past the end of the sheet at " + sheetEndText();
        }
        out.lines = lines;
        if (lines > 0 && kept && out.error.empty()) out.result = PageResult::kScanned;
        if (out.result == PageResult::kFailed && out.error.empty() && !cancelled()) {
            out.error = "the scanner delivered no image lines";
        }
    } catch (const std::bad_alloc&) {
        // The page (or its blocks) does not fit into the memory this process may have: it ends like
        // any failed page, with the sheet out of the scanner.
        out.result = PageResult::kFailed;
        out.error = kOutOfMemory;
    }
    if (cancelled()) {
        out.error = "interrupted";
        out.result = PageResult::kInterrupted;
    }
    IO_EndScanPage();
    // The sheet leaves the scanner whenever it was drawn in, an interrupted scan's too: forwards, or
    // on a model without a forward eject back out through the entry.
    if (sheetIn && returnsSheet) ReturnThroughEntry();
    if (sheetIn && !returnsSheet) IO_FeedPage();
    IO_EndScan();
    if (sheetIn) {
        out.sheet = IO_IsPaperOn() == 1 ? SheetFate::kStuck : returnsSheet ? SheetFate::kReturned : SheetFate::kEjected;
    }
    return out;
}

}  // namespace n40::frontend
