// The calibration in progress: stop requests, the sheet at the sensor, the check of the references.
//
// The limits of kReferenceLimits come from calibrations of every model on the simulated scanner,
// whose sensor has the non-uniformity the references are there to correct: a light fall-off of 16 %
// towards both ends, a ripple of up to 8.5 % along the line, a pixel-to-pixel response spread of 4 %
// and a dark level of 4 to 14 levels per pixel. Measured (8-bit levels; lamp passes and infrared):
//
//                                   white sheet  test chart   empty feeder  lamp at 30 %  lamp off
//   white level                     149 - 224    138 - 222    18 - 35       66 - 80       9 - 18
//   dark level                      7 - 18       7 - 18       7 - 18        7 - 18        7 - 18
//   worst column off its neighbours 5.1 %        6.0 - 219 %
//   largest step across the sheet   3.2 %        3.5 - 88 %
//   dark columns at one end         4.4 %        9.3 %  (a 3.5 in card on a wider sensor: 34 - 37 %)
//
// A white level of 100 is half the sheet's and still within the shading's reach (its gain goes to
// about 4, a white 55 levels above its dark); the span of 80 keeps the gain below 3. The chart shows
// in every model by a column off its neighbours (Norvex40: 12 to 16 % against the sheet's 5 %) or a
// step in its course (its ramp and patches: 45 to 88 % against 3 %), and by dark columns inside the
// sheet; its dark border strips lie at the ends, where the backing beyond the sheet is dark too.
#include "engine/calibration_run.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "engine/scanner_parts.h"
#include "platform/platform.h"

namespace n40 {

namespace {

// Lock-free, so that a signal handler may set it.
static_assert(std::atomic<int>::is_always_lock_free);

constexpr double kLevel = 256.0;  // reference value of one 8-bit level
// A column is compared with the median of this many columns on each side of it; the white's course
// is those medians, and a step is their change over twice this many columns.
constexpr std::size_t kNeighbours = 8;

// One side and channel of a measured reference, in 8-bit levels.
struct ColumnLevels {
    double level = 0;            // the median column
    std::size_t leading = 0;     // dark columns at the start and at the end of the side
    std::size_t trailing = 0;
    std::size_t darkInside = 0;  // dark columns between those
    std::size_t firstDark = 0;
    double worstOff = 0;         // the largest share a column lies off its neighbours' median
    std::size_t worstColumn = 0;
    double step = 0;             // the largest step of the course, as a share of the level
    std::size_t stepColumn = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

ColumnLevels Analyse(const std::uint16_t* values, std::size_t n, std::uint16_t bias, bool white) {
    ColumnLevels a;
    std::vector<double> v(n);
    for (std::size_t x = 0; x < n; ++x) v[x] = (static_cast<double>(values[x]) - bias) / kLevel;
    a.level = Median(v);
    if (!white || n == 0) return a;

    const double dark = kReferenceLimits.darkColumn * a.level;
    while (a.leading < n && v[a.leading] < dark) ++a.leading;
    while (a.trailing < n - a.leading && v[n - 1 - a.trailing] < dark) ++a.trailing;
    const std::size_t first = a.leading;
    const std::size_t last = n - a.trailing;  // one past
    for (std::size_t x = first; x < last; ++x) {
        if (v[x] < dark && a.darkInside++ == 0) a.firstDark = x;
    }
    // The sheet's edges blur into the backing over a few columns: the columns next to the dark ends
    // are not compared.
    const std::size_t margin = std::max<std::size_t>(3, n / 200);
    if (last <= first + 2 * margin) return a;
    const std::size_t from = first + margin;
    const std::size_t to = last - margin;
    std::vector<double> course(n, 0.0);
    std::vector<double> window;
    for (std::size_t x = from; x < to; ++x) {
        const std::size_t lo = std::max(from, x >= kNeighbours ? x - kNeighbours : 0);
        const std::size_t hi = std::min(to, x + kNeighbours + 1);
        window.assign(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(hi));
        course[x] = Median(window);
        const double off = course[x] > 0 ? std::fabs(v[x] - course[x]) / course[x] : 0;
        if (off > a.worstOff) {
            a.worstOff = off;
            a.worstColumn = x;
        }
    }
    for (std::size_t x = from; x + 2 * kNeighbours < to; ++x) {
        const double step = std::fabs(course[x + 2 * kNeighbours] - course[x]) / a.level;
        if (step > a.step) {
            a.step = step;
            a.stepColumn = x + kNeighbours;
        }
    }
    return a;
}

std::string Whole(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

// Why a white reference is not one of the white sheet; empty when it is.
std::string WhiteProblem(const ColumnLevels& a, std::size_t n) {
    const ReferenceLimits& limits = kReferenceLimits;
    if (a.level < limits.whiteMinimum) {
        return " reads " + Whole(a.level) +
               " levels, too dark for the white calibration sheet: no sheet under the lamp, or a failing lamp";
    }
    if (a.darkInside > 0) return " is dark at column " + std::to_string(a.firstDark) + ", inside the sheet";
    const double edge = limits.edgeShare * static_cast<double>(n);
    if (static_cast<double>(a.leading) > edge || static_cast<double>(a.trailing) > edge) {
        return " is dark over " + std::to_string(std::max(a.leading, a.trailing)) + " of its " + std::to_string(n) +
               " columns at one end: the sheet does not cover the sensor";
    }
    if (a.worstOff > limits.neighbourShare) {
        return ": column " + std::to_string(a.worstColumn) + " lies " + Whole(100 * a.worstOff) +
               " % off its neighbours";
    }
    if (a.step > limits.stepShare) {
        return " changes by " + Whole(100 * a.step) + " % around column " + std::to_string(a.stepColumn);
    }
    return {};
}

const char* ModeName(ReferenceMode mode) {
    switch (mode) {
        case ReferenceMode::kColour: return "colour";
        case ReferenceMode::kInfrared: return "infrared";
        case ReferenceMode::kGray: break;
    }
    return "gray";
}

bool SamePair(const ReferenceId& a, const ReferenceId& b) {
    return a.mode == b.mode && a.sides == b.sides && a.pageRiderMark == b.pageRiderMark &&
           a.resolutionCode == b.resolutionCode;
}

}  // namespace

std::string PassName(const ReferenceId& id) {
    std::string name = ModeName(id.mode);
    name += id.kind == ReferenceKind::kWhite ? " white pass at " : " dark pass at ";
    name += std::to_string(id.resolutionCode * 100) + " dpi";
    if (id.sides == ReferenceSides::kTwo) name += ", two sides";
    return name;
}

CalibrationRun::CalibrationRun(ScannerParts& parts, std::atomic<int>& stopRequested)
    : parts_(parts), stopRequested_(stopRequested), previous_(parts.calibration) {
    stopRequested_.store(0);
    parts_.calibration = this;
}

CalibrationRun::~CalibrationRun() { parts_.calibration = previous_; }

int CalibrationRun::Fail(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    return 0;
}

int CalibrationRun::AtPassBoundary() {
    if (stopRequested_.load() == 0) return 1;
    return Fail("stopped before the next pass, as asked; the earlier calibration is kept");
}

int CalibrationRun::SheetSeen(int paperOn, const std::string& when) {
    if (paperOn == 1) {
        ++sheetsSeen_;
        return 1;
    }
    if (sheetsSeen_ == 0) {
        return Fail("no calibration sheet: the paper sensor saw none " + when + " (is the feeder empty?)");
    }
    return Fail("the calibration sheet was lost: the paper sensor no longer saw it " + when);
}

int CalibrationRun::CheckReferences(const ReferenceId& id, const std::uint16_t* const* arrays, int arrayCount,
                                    std::size_t pixelsPerSide, std::uint16_t darkBias) {
    if (!arrays || arrayCount <= 0 || pixelsPerSide == 0) return Fail("the " + PassName(id) + " measured nothing");
    const bool white = id.kind == ReferenceKind::kWhite;
    const int sides = id.sides == ReferenceSides::kTwo ? 2 : 1;
    // A gray or infrared reference is one measurement written three times.
    const int channels = id.mode == ReferenceMode::kColour ? std::min(arrayCount, 3) : 1;
    for (int side = 0; side < sides; ++side) {
        for (int c = 0; c < channels; ++c) {
            const ColumnLevels a = Analyse(arrays[c] + static_cast<std::size_t>(side) * pixelsPerSide, pixelsPerSide,
                                           white ? 0 : darkBias, white);
            std::string where = "the " + PassName(id);
            if (sides == 2) where += side == 0 ? " (side A)" : " (side B)";
            if (channels == 3) where.append(" (channel ").append(std::to_string(c)).append(")");
            char line[320];
            if (white) {
                std::snprintf(line, sizeof line,
                              "calibration: %s: level %.1f, dark ends %zu and %zu, dark inside %zu, worst column "
                              "%.1f %% off, largest step %.1f %%\n",
                              where.c_str(), a.level, a.leading, a.trailing, a.darkInside, 100 * a.worstOff,
                              100 * a.step);
            } else {
                std::snprintf(line, sizeof line, "calibration: %s: level %.1f\n", where.c_str(), a.level);
            }
            platform::CurrentServices().notices->DebugOutput(line);
            if (!white && a.level > kReferenceLimits.darkMaximum) {
                return Fail(where + " reads " + Whole(a.level) + " levels, not dark: the lamp did not go off");
            }
            if (white) {
                const std::string problem = WhiteProblem(a, pixelsPerSide);
                if (!problem.empty()) return Fail(where + problem + "; that is not the white calibration sheet");
            }
            const Level measured{id, side, c, a.level};
            if (!CheckSpan(measured)) return 0;
            levels_.push_back(measured);
        }
    }
    return 1;
}

int CalibrationRun::CheckSpan(const Level& m) {
    for (const Level& other : levels_) {
        const bool pair = other.id.kind != m.id.kind && SamePair(other.id, m.id) && other.side == m.side &&
                          other.channel == m.channel;
        if (!pair) continue;
        const Level& white = m.id.kind == ReferenceKind::kWhite ? m : other;
        const Level& dark = m.id.kind == ReferenceKind::kWhite ? other : m;
        if (white.level - dark.level < kReferenceLimits.spanMinimum) {
            return Fail("the " + PassName(white.id) + " reads only " + Whole(white.level - dark.level) +
                        " levels above its dark pass: not the white calibration sheet under a working lamp");
        }
    }
    return 1;
}

int CalibrationPassBoundary(ScannerParts& parts) {
    CalibrationRun* run = parts.calibration;
    return run ? run->AtPassBoundary() : 1;
}

int CalibrationSheetAt(ScannerParts& parts, int paperOn, const std::string& when) {
    CalibrationRun* run = parts.calibration;
    return run ? run->SheetSeen(paperOn, when) : 1;
}

int CheckCalibrationReferences(ScannerParts& parts, const ReferenceId& id, const std::uint16_t* const* arrays,
                               int arrayCount, std::size_t pixelsPerSide, std::uint16_t darkBias) {
    CalibrationRun* run = parts.calibration;
    return run ? run->CheckReferences(id, arrays, arrayCount, pixelsPerSide, darkBias) : 1;
}

int CalibrationFailed(ScannerParts& parts, std::string reason) {
    if (CalibrationRun* run = parts.calibration) run->Fail(std::move(reason));
    return 0;
}

std::string LinesMissing(const ReferenceId& pass, int read, int lines) {
    if (read < 0) return "no memory for the lines of the " + PassName(pass);
    return "the " + PassName(pass) + " delivered " + std::to_string(read) + " of its " + std::to_string(lines) +
           " lines";
}

std::string ReferenceNotWritten(const ReferenceId& pass) {
    return "the reference file of the " + PassName(pass) + " could not be written";
}


}  // namespace n40
