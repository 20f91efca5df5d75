// Where the page in progress lies on its sheet, and where the sheet ends: from the registers the page
// set-up wrote, the image counter of the chip, the paper sensor and the design's paper path.
#include <cmath>
#include <cstring>

#include "chip/chip.h"
#include "core/scanner.h"
#include "engine/scanner_parts.h"
#include "families/model_table.h"
#include "families/scan_hardware.h"
#include "platform/platform.h"

namespace n40 {
namespace {

// Lengths of the page state are in 1/4800 inch; the design's paper path is in 1/1000.
constexpr double kUnitsPerInch = 4800;
constexpr double kMilsPerInch = 1000;
// The motor's steps of 1/300 inch.
constexpr double kMotorStepsPerInch = 300;
// How often a wait for paper reads the sensor.
constexpr std::uint32_t kPaperPollMs = 10;

// The page's resolution is scanned at half and enlarged on this design.
bool Doubled(const DesignFacts& design, int resolution) {
    return design.doubled != 0 && resolution == design.doubled;
}

int Units(double inches) { return static_cast<int>(std::lround(inches * kUnitsPerInch)); }

// The sheet moves as the scan's motor feeds it: the feed's microsteps of register 0x3D and the
// scanning slope's run-up of one table entry a microstep, two microsteps a step, before the chip's
// first line, which is centred where the scan line then lies on the sheet.
double FirstLineCentre(const Chip& chip, const DesignFacts& design) {
    const std::uint32_t feed = (static_cast<std::uint32_t>(chip.Shadow(kRegFeedSteps) & 0x0F) << 16) |
                               static_cast<std::uint32_t>(chip.Shadow16(kRegFeedSteps + 1));
    const std::uint32_t runUp = chip.Shadow16(kRegScanSlopeLength);
    const std::uint32_t stepType = chip.State().slope.scanStepType > 0 ? chip.State().slope.scanStepType : 1;
    return (feed + runUp) / static_cast<double>(stepType) / kMotorStepsPerInch -
           design.paper.restToScanLine / kMilsPerInch;
}

// The chip's window starts at the averaged pixel of register 0x82 after the pixel offset, which
// counts `averaging` sensor pixels each; the first pixel sees those sensor pixels, and its place on
// the page's grid is centred on them.
double FirstPixelCentre(const Chip& chip, const DesignFacts& design) {
    const std::uint32_t startRegister = (static_cast<std::uint32_t>(chip.Shadow(kRegWindowStart)) << 16) |
                                        chip.Shadow16(kRegWindowStart + 1);
    const std::uint32_t offset = chip.Shadow16(kRegPixelOffset);
    const std::uint32_t start = startRegister > offset ? startRegister - offset : 0;
    const double averaging = chip.State().scan.averaging;
    return (start * averaging + averaging / 2) / design.sensorDpi - design.paper.guide / kMilsPerInch;
}

}  // namespace

int CScanner::GetPageState(PageState* out) {
    if (!DeviceOpen() || !progress_.active || !out) return 0;
    const PageRequest* page = CurrentRequest();
    const DesignFacts* design = parts_.design;
    if (!page || !design || page->resolution <= 0 || !parts_.hardware) return 0;
    const int resolution = page->resolution;
    const bool doubled = Doubled(*design, resolution);
    const double chipResolution = doubled ? resolution / 2.0 : resolution;

    // The sensor first: what the chip holds is counted after, so the rows scanned when the sensor was
    // read are at most those counted.
    const int paper = parts_.hardware->IsPaperOn();
    std::uint32_t words = 0;
    if (!parts_.chip.ReadRegister32(kRegWordsAvailable, &words)) words = 0;
    const std::uint32_t lineBytes = parts_.chip.DeliveredLineBytes();
    const long long waiting = lineBytes ? 2LL * words / lineBytes * (doubled ? 2 : 1) : 0;
    const long long scanned = progress_.rowsRead + waiting;
    PageProgress& p = progress_;
    if (paper == 1) {
        p.paperSeen = true;
        if (p.sheetEnd >= 0 && !p.sheetEndSure && ++p.paperReadings >= 2) {
            p.sheetEnd = -1;
            p.clearReadings = 0;
            p.paperReadings = 0;
        }
    } else if (p.paperSeen && p.sheetEnd < 0) {
        // The sheet's trailing edge has passed the sensor: the rest of it is the stretch between the
        // sensor and the scan line, and the line the chip was making when the edge went by.
        p.sheetEnd = scanned + std::llround(design->paper.sensorToScanLine * resolution / kMilsPerInch) +
                     (doubled ? 2 : 1);
        p.clearReadings = 1;
        p.paperReadings = 0;
    } else if (p.sheetEnd >= 0 && ++p.clearReadings >= 2) {
        p.sheetEndSure = true;
    }

    PageState state{};
    state.rowTop = Units(FirstLineCentre(parts_.chip, *design) - 0.5 / chipResolution);
    state.guideLeft = Units(FirstPixelCentre(parts_.chip, *design) - 0.5 / chipResolution);
    state.rowsScanned = static_cast<int>(std::min<long long>(scanned, 0x7FFFFFFF));
    state.paperSeen = progress_.paperSeen ? 1 : 0;
    state.sheetEnd = static_cast<int>(std::min<long long>(progress_.sheetEnd, 0x7FFFFFFF));
    state.sheetEndSure = progress_.sheetEndSure ? 1 : 0;
    *out = state;
    return 1;
}

int CScanner::WaitForPaper(bool present, int milliseconds) {
    if (!DeviceOpen() || !parts_.hardware) return 0;
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    const std::uint32_t limit = milliseconds > 0 ? static_cast<std::uint32_t>(milliseconds) : 0;
    for (;;) {
        if ((parts_.hardware->IsPaperOn() == 1) == present) return 1;
        if (clock.TickCount() - start >= limit) return 0;
        clock.Sleep(kPaperPollMs);
    }
}

}  // namespace n40
