// One sheet through the library's page interface.
#include "page_scan.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace n40::frontend {
namespace {

// The paper scanned before the window and thrown away, as the library's own file scan does: the scan
// line lies 0.18 inch behind the rollers that draw the sheet in.
constexpr int kLeadInHundredths = 18;
// The paper sensor lies this far before the scan line: once it sees the trailing edge, the rest of
// the sheet is this many hundredths of an inch.
constexpr int kSensorToLineHundredths = 12;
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

// Puts the library's rows into the page's order and form. The RX410 family and the RX640 hand each
// block over with its last line first and colour pixels as blue, green, red (the order of a Windows
// bitmap); the PageRider top row first in red, green, blue, its 16-bit samples little-endian; the
// RX720P and the Norvex40 top row first in blue, green, red. The library's rows may be wider than
// the window (it raises the width to a multiple of 4, 32 in line art): the page keeps the window's.
class RowConverter {
public:
    RowConverter(const ModelCapabilities& model, const PageSettings& s, int scannedBits, std::size_t scannedRowBytes,
                 const PageFormat& page)
        : topFirst_((model.flags & N40_MODEL_ROWS_TOP_FIRST) != 0),
          swapColour_((scannedBits == 24 || scannedBits == 48) && (model.flags & N40_MODEL_RGB_PIXELS) == 0),
          wide_(scannedBits == 16 || scannedBits == 48),
          swapBytes_(wide_ && s.bigEndianSamples),
          threshold_(scannedBits == 8 && page.bitsPerPixel == 1),
          level_(s.threshold),
          scannedRowBytes_(scannedRowBytes),
          page_(page) {}

    // Converts `rows` rows of a block and hands them to the sink one block at a time.
    bool Deliver(PageSink& sink, int side, const std::uint8_t* block, int rows) {
        converted_.resize(page_.rowBytes * static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            const int r = topFirst_ ? i : rows - 1 - i;
            Convert(block + static_cast<std::size_t>(r) * scannedRowBytes_,
                    converted_.data() + static_cast<std::size_t>(i) * page_.rowBytes);
        }
        return sink.Rows(side, converted_.data(), rows);
    }

private:
    void Convert(const std::uint8_t* row, std::uint8_t* to) const {
        if (threshold_) {
            std::fill(to, to + page_.rowBytes, std::uint8_t{0});
            for (int x = 0; x < page_.width; ++x) {
                if (row[x] > level_) to[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
            return;
        }
        std::copy(row, row + page_.rowBytes, to);
        if (page_.bitsPerPixel == 1) {
            // Bits past the window's last pixel are not the page's.
            if (const int spare = page_.width & 7) to[page_.rowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - spare));
            return;
        }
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
    int level_;
    std::size_t scannedRowBytes_;
    PageFormat page_;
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

// One page through the order of calls of the interface: start, page size, page start, the lead-in,
// the paper check, the lines until the window or the sheet ends, then the sheet out forwards (so
// that a batch moves on to the next). The paper sensor is read after every block: once it sees the
// trailing edge the page ends with the sheet, while the sheet is still in the rollers. A window
// longer than the sheet would otherwise run the sheet out during the scan, and the eject move after
// it would draw the next sheet in, which then starts its page an inch and more too far down.
// A two-sided scan reads both sides of each block at once.
PageOutcome ScanSheet(const ModelCapabilities& model, const PageSettings& s, PageSink& sink,
                      const std::function<bool()>& cancelled) {
    PageOutcome out;
    const bool returnsSheet = (model.flags & N40_MODEL_RETURNS_SHEET) != 0;
    // The side mode comes first: it selects the two-sided set-up for the page dimension and start.
    if (model.sides != N40_SIDES_FRONT) IO_SetDualScan(s.duplex ? 1 : 0);
    if (IO_StartScan() != 1) {
        out.error = "the scanner did not start";
        return out;
    }
    const Mode scanned = ScannedMode(model, s.mode);
    PageRequest request = BuildRequest(s, scanned, kLeadInHundredths);
    int width = 0;
    int height = 0;
    const int leadIn = s.resolution * kLeadInHundredths / 100;
    // Blocks of about 0.01 inch, even so that a doubled resolution delivers whole blocks. The paper
    // sensor is read after each, and the page ends with the sheet to within one block: with the lines
    // arriving as they are scanned, the trailing edge passed the sensor at most a block before it
    // was seen.
    const int blockLines = std::max(2, s.resolution / 100 / 2 * 2);
    bool sheetIn = false;
    if (IO_GetPageDimension(&request, &width, &height) != 1 || height <= leadIn) {
        out.error = "the scanner refused the window";
    } else if (IO_StartScanPage(&request, &width, &height) == 0) {
        out.error = "the scanner did not start the page";
    } else try {
        const int scannedBits = BitsPerPixel(scanned, s.depth);
        PageFormat page;
        page.width = std::min(width, static_cast<int>(1LL * s.resolution * s.width / 100));
        page.bitsPerPixel = BitsPerPixel(s.mode, s.depth);
        page.resolution = s.resolution;
        page.rowBytes = PackedRowBytes(page.width, page.bitsPerPixel);
        page.duplex = s.duplex;
        const std::size_t scannedRowBytes = PackedRowBytes(width, scannedBits);
        BlockReader reader(&request, width, height, scannedRowBytes, blockLines, s.duplex);
        RowConverter converter(model, s, scannedBits, scannedRowBytes, page);
        long long done = 0;
        while (done < leadIn && !cancelled()) {
            const long long got = reader.Read(leadIn - done, &out.error);
            if (got < 0) break;
            done += got;
            sink.Progress(done, height);
        }
        sheetIn = IO_IsPaperOn() == 1;
        if (done == leadIn && !sheetIn) {
            out.result = PageResult::kNoSheet;
        } else if (done == leadIn && page.width < 1) {
            out.error = "the window is too narrow for one pixel";
        } else if (done == leadIn && !sink.Begin(page)) {
            out.error = "the page could not be kept";
        } else if (done == leadIn) {
            long long lines = 0;
            long long last = height - leadIn;  // lowered once the sheet's end is seen
            bool kept = true;
            while (lines < last && !cancelled()) {
                const long long got = reader.Read(last - lines, &out.error);
                if (got < 0) break;
                const int rows = static_cast<int>(got);
                kept = converter.Deliver(sink, 0, reader.Front(), rows) &&
                       (!s.duplex || converter.Deliver(sink, 1, reader.Back(), rows));
                if (!kept) {
                    out.error = "the page could not be kept";
                    break;
                }
                lines += got;
                sink.Progress(leadIn + lines, leadIn + last);
                if (got < std::min<long long>(blockLines, last - lines + got)) break;
                if (last == height - leadIn && IO_IsPaperOn() != 1) {
                    last = std::min(last, lines + s.resolution * kSensorToLineHundredths / 100);
                }
            }
            out.lines = lines;
            if (lines > 0 && kept) out.result = PageResult::kScanned;
            if (lines == 0 && out.error.empty()) out.error = "the scanner delivered no image lines";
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
    if (sheetIn) returnsSheet ? IO_FeedBack() : IO_FeedPage();
    IO_EndScan();
    if (sheetIn) {
        out.sheet = IO_IsPaperOn() == 1 ? SheetFate::kStuck : returnsSheet ? SheetFate::kReturned : SheetFate::kEjected;
    }
    return out;
}

}  // namespace n40::frontend
