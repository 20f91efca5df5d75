// The front object's two composite scans: blocks to a host callback, and a page into a bitmap file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "core/page_file.h"
#include "core/scanner.h"
#include "engine/scanner_parts.h"
#include "families/model_table.h"
#include "imaging/bitmap_writer.h"
#include "platform/movable_memory.h"

namespace n40 {
namespace {

// Rows are laid out in whole 4-byte units and their length must fit 16 bits.
constexpr std::int64_t kMaxRowLength = 0xFFFF;
// No buffer of a composite scan is larger than this; a bigger request is refused.
constexpr std::int64_t kMaxBufferBytes = std::int64_t{256} << 20;
// The block scan's work buffer has this much room beyond its rows.
constexpr std::int64_t kWorkBufferSlack = 1024;

// The file scan reads its page in strips of this many lines.
constexpr int kStripLines = 40;
// The file scan takes 0.18 inch more paper at the end and throws the same away at the start.
constexpr int kExtraPaper = 18;
// Readings of the page state that settle an end the paper sensor gave once.
constexpr int kSheetEndReadings = 3;

// The defaults of a host's page request, which Scan_New fills in before its own values.
PageRequest DefaultRequest() {
    PageRequest r{};
    r.imageType = 1;
    r.resolution = 600;
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.threshold = 128;
    r.monoChannel = 2;
    r.bottom = 360;
    r.right = 1;
    return r;
}

// Bytes per stored row of `width` pixels at `bitsPerPixel`, in whole 4-byte units (64-bit, so a
// width of any size gives its true value).
std::int64_t RowLength(int width, int bitsPerPixel) {
    const std::int64_t w = width;
    switch (bitsPerPixel) {
        case 1: return ((w + 7) / 8 + 3) / 4 * 4;
        case 8: return (w + 3) / 4 * 4;
        default: return (3 * w + 3) / 4 * 4;
    }
}

bool UsableRowLength(std::int64_t rowLength) { return rowLength > 0 && rowLength <= kMaxRowLength; }

// A zero-filled buffer of rows × rowLength (+ slack) bytes, or null when that size is not positive,
// above the cap, or not available.
std::unique_ptr<std::uint8_t[]> AllocateRows(std::int64_t rows, std::int64_t rowLength, std::int64_t slack = 0) {
    if (rows <= 0 || !UsableRowLength(rowLength)) return nullptr;
    const std::int64_t bytes = rows * rowLength + slack;
    if (bytes > kMaxBufferBytes) return nullptr;
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]());
}

// Turns `count` rows of `rowLength` bytes round in place, the last row first.
void ReverseRows(std::uint8_t* rows, int count, std::int64_t rowLength) {
    const auto row = static_cast<std::size_t>(rowLength);
    for (int top = 0, bottom = count - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(rows + static_cast<std::size_t>(top) * row, rows + static_cast<std::size_t>(top + 1) * row,
                         rows + static_cast<std::size_t>(bottom) * row);
    }
}

// Owns a movable block for the length of a block scan.
class MovableOwner {
public:
    explicit MovableOwner(platform::MovableBlock block) : block_(block) {}
    ~MovableOwner() { platform::FreeMovable(block_); }
    MovableOwner(const MovableOwner&) = delete;
    MovableOwner& operator=(const MovableOwner&) = delete;
    platform::MovableBlock get() const { return block_; }

private:
    platform::MovableBlock block_;
};

// A file scan whose sheet ended before its window did wrote its rows at the end of a file sized
// for the whole window: they move up behind the header (read back through `staged`, the file's own
// name), which then gives the page's height; the bytes past them are cut off once it is closed.
// False when a transfer fails.
bool MoveRowsBehindHeader(std::FILE* file, const std::string& staged, long headerBytes, std::int64_t rowLength,
                          int written, int planned, std::uint8_t* buffer, int bufferRows) {
    if (staged.empty() || std::fflush(file) != 0) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(std::fopen(staged.c_str(), "rb"), &std::fclose);
    if (!source) return false;
    const std::int64_t gap = static_cast<std::int64_t>(planned - written) * rowLength;
    for (int row = 0; row < written; row += bufferRows) {
        const int rows = std::min(bufferRows, written - row);
        const std::int64_t at = headerBytes + static_cast<std::int64_t>(row) * rowLength;
        const std::size_t bytes = static_cast<std::size_t>(rows * rowLength);
        if (std::fseek(source.get(), static_cast<long>(at + gap), SEEK_SET) != 0 ||
            std::fread(buffer, 1, bytes, source.get()) != bytes) {
            return false;
        }
        if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fwrite(buffer, 1, bytes, file) != bytes) {
            return false;
        }
    }
    return std::fseek(file, 0, SEEK_SET) == 0;
}

}  // namespace

int CScanner::RowsBeforeSheetEnd(int delivered, int height) {
    // Only an end that a second reading of the sensor confirms counts, taken at once: the blocks
    // stay as they are when one reading fails or the sensor bounces.
    PageState state{};
    for (int reading = 0; reading < kSheetEndReadings; ++reading) {
        if (GetPageState(&state) != 1 || state.sheetEnd < 0 || state.sheetEndSure == 1) break;
    }
    if (state.sheetEndSure == 1 && state.sheetEnd < height) return state.sheetEnd - delivered;
    return height - delivered;
}

void CScanner::PutLastRowFirst(std::uint8_t* rows, int count, std::int64_t rowLength) const {
    if (parts_.design && parts_.design->rowsTopFirst) ReverseRows(rows, count, rowLength);
}

void CScanner::Scan_New(int imageType, int resolution, int, int blockLines, BlockCallback callback, int top,
                        int bottom, int left, int right) {
    // Without a callback there is nobody to hand the blocks to.
    if (!DeviceOpen() || !callback) return;
    PageRequest request = DefaultRequest();

    StartScan();
    request.imageType = static_cast<std::int16_t>(imageType);
    request.resolution = static_cast<std::int16_t>(resolution);
    request.top = static_cast<std::int16_t>(top);
    request.bottom = static_cast<std::int16_t>(bottom);
    request.left = static_cast<std::int16_t>(left);
    request.right = static_cast<std::int16_t>(right);
    blockCallback_ = callback;
    scanRunning_ = 1;

    int width = 0;
    int height = 0;
    GetPageDimension(&request, &width, &height);
    StartScanPage(&request, &width, &height);

    int bitsPerPixel = 0;
    switch (request.imageType) {
        case 1: bitsPerPixel = 8; break;
        case 4: bitsPerPixel = 24; break;
        case 2:
        case 3: bitsPerPixel = 1; break;
        // The page stays started: the caller ends it as after any page scan.
        default: return;
    }

    const std::int64_t rowLength = RowLength(width, bitsPerPixel);
    const int lines = static_cast<std::int16_t>(blockLines);
    // A block size of 0 or below would never finish the page, and a row length beyond 16 bits would
    // leave the buffers smaller than the blocks written into them: no blocks are read then.
    std::unique_ptr<std::uint8_t[]> work = AllocateRows(lines, rowLength, kWorkBufferSlack);
    MovableOwner block(work ? platform::AllocateMovable(static_cast<std::size_t>(lines * rowLength)) : nullptr);

    if (work && block.get()) {
        const std::size_t row = static_cast<std::size_t>(rowLength);
        int delivered = 0;
        while (delivered < height && scanRunning_ == 1) {
            // The page ends with its sheet: nothing past the trailing edge is read.
            const int left = RowsBeforeSheetEnd(delivered, height);
            if (left <= 0) break;
            auto* out = static_cast<std::uint8_t*>(platform::LockMovable(block.get()));
            const int wanted = (left < lines) ? left : lines;
            const int got = GetImageBlock(work.get(), wanted, &request, width, height);
            if (got > 0 && got <= wanted) PutLastRowFirst(work.get(), got, rowLength);
            // The whole block is handed over, in reverse row order, however many lines arrived.
            for (int k = 0; k < lines; ++k) {
                std::memcpy(out + static_cast<std::size_t>(k) * row,
                            work.get() + static_cast<std::size_t>(lines - 1 - k) * row, row);
            }
            platform::UnlockMovable(block.get());
            // More lines than asked for are more than the block holds: the host must not be sent
            // past its end.
            if (got > wanted) break;
            const BlockCallback deliver = blockCallback_;
            if (!deliver) break;
            const std::weak_ptr<int> alive = alive_;
            deliver(block.get(), got, 1);
            // A callback that closed or replaced the scanner has taken this object away.
            if (alive.expired()) return;
            delivered += got;
            if (got < wanted) break;
        }
    }

    work.reset();
    EndScanPage();
    EndScan();
    FeedBack();
}

int CScanner::ScanImage(PageRequest* request, const char* path, int* width, int* height) {
    if (!DeviceOpen()) return 0;
    if (!request || !path || !width || !height || !CurrentRequest()) return 0;

    request->bottom = static_cast<std::int16_t>(request->bottom + kExtraPaper);

    int result = 0;
    std::unique_ptr<std::uint8_t[]> strip;
    std::unique_ptr<std::uint8_t[]> skipped;
    std::FILE* file = nullptr;
    std::string staged;
    int w = 0;
    int h = 0;
    std::uintmax_t shortened = 0;  // the length a page that ended with its sheet cuts the file to

    // Every failure from here on leaves the loop body with result 0 and runs the end sequence.
    do {
        if (StartScan() != 1) break;
        if (GetPageDimension(request, &w, &h) == 0) break;
        if (StartScanPage(request, &w, &h) == 0) break;

        const PageRequest& page = *CurrentRequest();
        int bitsPerPixel = 24;
        if (page.imageType == 2) {
            bitsPerPixel = 1;
        } else if (page.imageType == 1 || page.imageType == 64) {
            bitsPerPixel = 8;
        }
        const std::int64_t rowLength = RowLength(w, bitsPerPixel);
        strip = AllocateRows(kStripLines, rowLength);
        if (!strip) break;

        // The first 0.18 inch of the page is read and thrown away.
        const int skip = request->resolution * kExtraPaper / 100;
        skipped = AllocateRows(skip, rowLength);
        if (!skipped) break;
        const int skippedGot = GetImageBlock(skipped.get(), skip, request, w, h);
        if (skippedGot <= 0) break;
        skipped.reset();
        h -= skip;
        if (h <= 0) break;

        file = OpenPageFile(path, &staged);
        if (!file) break;
        // The header step sizes the file to its full length and leaves the position at its end.
        if (WriteBitmapHeader(file, w, h, page.resolution, page.imageType, static_cast<int>(rowLength), 1) != 1) {
            break;
        }

        const long fileEnd = std::ftell(file);
        const long headerBytes = fileEnd - static_cast<long>(h * rowLength);
        // Strips fill the file from its end towards the header: each is placed by stepping back over
        // the strip just written and the new one. The page ends with the sheet, when that comes
        // before the window's end.
        bool failed = false;
        int done = 0;
        int previous = 0;
        while (done < h) {
            const int left = RowsBeforeSheetEnd(skip + done, skip + h);
            if (left <= 0) break;
            const int wanted = (left < kStripLines) ? left : kStripLines;
            const int got = GetImageBlock(strip.get(), wanted, request, w, h);
            // More lines than asked for would not have fitted the strip, nor the file.
            if (got <= 0 || got > wanted) {
                failed = true;
                break;
            }
            PutLastRowFirst(strip.get(), got, rowLength);
            done += got;
            const long back = static_cast<long>((static_cast<std::int64_t>(previous) + got) * rowLength);
            if (std::fseek(file, -back, SEEK_CUR) != 0) {
                failed = true;
                break;
            }
            const std::size_t bytes = static_cast<std::size_t>(got * rowLength);
            if (std::fwrite(strip.get(), 1, bytes, file) != bytes) {
                failed = true;
                break;
            }
            previous = got;
        }
        if (!failed && done == 0) failed = true;  // the sheet ended before the page began
        if (!failed && done < h) {
            failed = fileEnd < 0 || headerBytes < 0 ||
                     !MoveRowsBehindHeader(file, staged, headerBytes, rowLength, done, h, strip.get(), kStripLines) ||
                     WriteBitmapHeader(file, w, done, page.resolution, page.imageType, static_cast<int>(rowLength), 0) != 1;
            shortened = static_cast<std::uintmax_t>(headerBytes + done * rowLength);
        }
        // Buffered bytes that cannot be written fail the scan just as a short write does.
        if (failed || std::fflush(file) != 0) break;

        *width = w;
        *height = done;
        result = 1;
    } while (false);

    StopFeed();
    EndScanPage();
    FeedBack();
    EndScan();
    strip.reset();
    skipped.reset();
    if (shortened != 0 && file && !staged.empty()) {
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        std::error_code error;
        std::filesystem::resize_file(staged, shortened, error);
        if (!closed || error) result = 0;
    }
    // Only a complete page takes the path; a failed one leaves nothing half-written there.
    if (!ClosePageFile(file, staged, path, result == 1)) result = 0;
    return result;
}

}  // namespace n40
