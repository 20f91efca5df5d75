// Two-sided block reading.
#include "chip/chip.h"
#include "families/dual_block.h"

#include <cstring>
#include <limits>
#include <vector>

#include "chip/data_path.h"
#include "families/image_block.h"
#include "families/two_sided_lines.h"

namespace n40 {

namespace {

// Splits chip lines that carry both sides of a sheet into separate front and back rows. Geometry
// checks a request and derives its sizes, and the three public functions all go through it, so
// they agree on what is refused. A caller takes the work size from DualBlockWorkBytes;
// ReadDualBlock then fills that memory from the chip and passes it to ConvertDualBlock, which
// separates each line and doubles or thresholds the rows where the page needs it.
constexpr int kHalvedResolution = 1200;  // scanned at 600 dpi and doubled
constexpr int kDefaultThreshold = 100;

struct DualGeometry {
    bool ok = false;
    bool doubled = false;
    bool lineArt = false;
    int lines = 0;          // lines read
    std::size_t pixels = 0;  // pixels per side as read
    int channels = 1;
    std::uint64_t lineBytes = 0;  // delivered per line
};

// Every early return leaves ok false, so callers test ok before they use any other field.
DualGeometry Geometry(int lines, const PageRequest& page, int pixels, std::uint64_t lineBytes) {
    DualGeometry g;
    const int type = page.imageType;
    if (type != kImageGray && type != kImageLineArt && type != kImageInfrared && type != kImageColour) return g;
    g.doubled = page.resolution == kHalvedResolution;
    if (g.doubled) {
        // Halving rounds down: 101 rows asked for at 1200 dpi become 50 lines read and 100 rows
        // delivered.
        lines >>= 1;
        pixels >>= 1;
    }
    const int outRows = g.doubled ? 2 * lines : lines;
    // The row count goes back to the caller as a 16-bit signed value, so a request above 32767
    // rows, counted after doubling, is refused here.
    if (lines <= 0 || pixels <= 0 || outRows > std::numeric_limits<std::int16_t>::max()) return g;
    g.lines = lines;
    g.pixels = static_cast<std::size_t>(pixels);
    g.channels = type == kImageColour ? 3 : 1;
    g.lineArt = type == kImageLineArt;
    g.lineBytes = lineBytes;
    // The chip's lines must hold both sides of the caller's rows.
    g.ok = g.lineBytes >= 2 * g.pixels * static_cast<std::uint64_t>(g.channels) &&
           g.lineBytes * static_cast<std::uint64_t>(lines) <= std::numeric_limits<std::uint32_t>::max();
    return g;
}

}  // namespace

std::uint64_t DualBlockWorkBytes(Chip& chip, int lines, const PageRequest& page, int pixels) {
    const DualGeometry g = Geometry(lines, page, pixels, chip.DeliveredLineBytes());
    return g.ok ? g.lineBytes * static_cast<std::uint64_t>(g.lines) : 0;
}

std::int16_t ReadDualBlock(Chip& chip, std::uint8_t* first, std::uint8_t* second, int lines, const PageRequest& page, int pixels,
                           const DualBlockStyle& style, std::uint8_t* work, std::size_t workBytes) {
    const std::uint64_t lineBytes = chip.DeliveredLineBytes();
    const DualGeometry g = Geometry(lines, page, pixels, lineBytes);
    if (!g.ok || !first || !second) return 0;
    if (!work) return -2;
    // The chip is asked for the halved count in g.lines, but the conversion below gets the
    // caller's own `lines`: it runs Geometry again, and passing g.lines would halve a 1200-dpi
    // block twice.
    if (!chip.ReadLines(work, workBytes, static_cast<std::uint32_t>(g.lines))) return -6;
    return ConvertDualBlock(work, static_cast<std::size_t>(lineBytes), lines, page, pixels, style, first, second);
}

std::int16_t ConvertDualBlock(const std::uint8_t* work, std::size_t lineBytes, int lines, const PageRequest& page,
                              int pixels, const DualBlockStyle& style, std::uint8_t* first, std::uint8_t* second) {
    const DualGeometry g = Geometry(lines, page, pixels, lineBytes);
    if (!g.ok || !work || !first || !second) return 0;

    // A host's row narrower than the page takes its pixels from the start of each of the line's planes.
    const TwoSidedFormat format{g.pixels, g.channels, style.planesReversed,
                                g.channels == 3 ? static_cast<std::size_t>(g.lineBytes / 3) : 0};
    const std::size_t sideBytes = g.pixels * static_cast<std::size_t>(g.channels);
    const std::size_t grayRow = g.doubled ? 2 * sideBytes : sideBytes;  // a side's 8-bit row as delivered
    const bool threshold = g.lineArt && style.thresholdLineArt;
    // A host's line-art row is pixels / 8 bytes: the pixels of a last partial byte are not delivered.
    const std::size_t outRow = threshold ? grayRow / 8 : grayRow;
    const int t = page.threshold == 0 ? kDefaultThreshold : page.threshold;
    const int bytesPerPixel = g.channels == 3 ? 3 : 1;
    // Rows that need nothing after the separation go straight to the caller's buffers.
    const bool direct = !g.doubled && !threshold;

    // Stays empty when rows go direct. Otherwise it holds front and back at one sideBytes each,
    // then one doubled row of 2 x sideBytes that the two sides use in turn.
    std::vector<std::uint8_t> rows(direct ? 0 : 4 * sideBytes);  // front, back; their doubled forms
    std::uint8_t* rowsOut[2] = {first, second};
    for (int i = 0; i < g.lines; ++i) {
        const std::uint8_t* line = work + static_cast<std::size_t>(i) * g.lineBytes;
        std::uint8_t* front = direct ? first + static_cast<std::size_t>(i) * outRow : rows.data();
        std::uint8_t* back = direct ? second + static_cast<std::size_t>(i) * outRow : rows.data() + sideBytes;
        // The true flag stays with `front`, the mirrored side, in both calls; only the order of
        // the sides changes.
        if (style.frontAtEven) {
            SeparateSides(line, format, front, true, back, false);
        } else {
            SeparateSides(line, format, back, false, front, true);
        }
        if (direct) continue;
        std::uint8_t* wide = rows.data() + 2 * sideBytes;  // 2 x sideBytes
        const std::uint8_t* sides[2] = {front, back};
        for (int s = 0; s < 2; ++s) {
            const std::uint8_t* row = sides[s];
            if (g.doubled) {
                // Doubling comes before thresholding, so the threshold works on 8-bit gray and not
                // on packed bits.
                DoubleRow(row, sideBytes, bytesPerPixel, wide);
                row = wide;
            }
            const int copies = g.doubled ? 2 : 1;
            for (int c = 0; c < copies; ++c) {
                std::uint8_t* out = rowsOut[s] + static_cast<std::size_t>(copies * i + c) * outRow;
                if (threshold) {
                    // The pixel count is cut to whole bytes: a gray row of 1003 pixels has an
                    // outRow of 125, so 1000 pixels are converted.
                    ThresholdRow(row, 8 * outRow, t, out);
                } else {
                    std::memcpy(out, row, grayRow);
                }
            }
        }
    }
    return static_cast<std::int16_t>(g.doubled ? 2 * g.lines : g.lines);
}

}  // namespace n40
