// One calibration in progress: a stop the host asked for, the calibration sheet at the paper sensor,
// the check that every measured reference is one of the white calibration sheet over a working lamp
// and sensor, and why the calibration failed.
//
// The front object puts a CalibrationRun in force in the open scanner's parts around the engine's
// Calibrate. The passes call the free functions below at their boundaries and before they write a
// reference file; every one of them lets the pass go on when no calibration is in force (a pass run
// on its own, by a test). All of this
// happens before a reference file is handed on, so a calibration that fails here leaves the earlier
// set (files, merged file, flash) exactly as it was.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/reference_files.h"
#include "engine/scanner_parts.h"

namespace n40 {

// What a reference measured on the white calibration sheet must look like, in 8-bit levels (a
// reference value / 256, the dark bias taken off). calibration_run.cpp says what they come from.
struct ReferenceLimits {
    double whiteMinimum;    // the level of a white reference (its median column)
    double darkMaximum;     // the level of a dark reference
    double spanMinimum;     // a white's level above its dark's
    double darkColumn;      // a white column below this share of the level is dark
    double edgeShare;       // dark columns allowed at each end of a side: off the sheet's edges
    double neighbourShare;  // no column further than this share off its neighbours' median
    double stepShare;       // no step larger than this share in the white's course across the sheet
};

inline constexpr ReferenceLimits kReferenceLimits = {
    .whiteMinimum = 100,
    .darkMaximum = 40,
    .spanMinimum = 80,
    .darkColumn = 0.5,
    .edgeShare = 0.15,
    .neighbourShare = 0.10,
    .stepShare = 0.08,
};

class CalibrationRun {
public:
    // Puts this run in force in `parts` for the passes run from now on; `stopRequested` is the flag a
    // host's stop sets (from any thread or a signal handler), and a stop asked for before is forgotten.
    CalibrationRun(ScannerParts& parts, std::atomic<int>& stopRequested);
    ~CalibrationRun();
    CalibrationRun(const CalibrationRun&) = delete;
    CalibrationRun& operator=(const CalibrationRun&) = delete;

    // Why the calibration failed: the first reason given (empty while nothing failed).
    const std::string& Reason() const { return reason_; }
    // Keeps `reason` unless one is kept already; 0, the failure result of a pass.
    int Fail(std::string reason);

    // 1 unless the host asked the calibration to stop.
    int AtPassBoundary();
    // 1 when `paperOn` says the sheet is at the paper sensor `when` ("after the feed-in", "after the
    // gray white pass at 300 dpi").
    int SheetSeen(int paperOn, const std::string& when);
    // The measured arrays of `id` (one side: `arrayCount` arrays of `pixelsPerSide` values; two
    // sides: of 2 x `pixelsPerSide`, side A first), with `darkBias` added to a dark reference. 1 when
    // they are those of the white sheet; a dark reference is also compared with the white one of the
    // same mode, sides and resolution once both are measured.
    int CheckReferences(const ReferenceId& id, const std::uint16_t* const* arrays, int arrayCount,
                        std::size_t pixelsPerSide, std::uint16_t darkBias);

private:
    struct Level {
        ReferenceId id;  // the kind tells white from dark
        int side;
        int channel;
        double level;
    };
    // The white and dark levels of the same mode, sides, resolution, side and channel: both measured.
    int CheckSpan(const Level& measured);

    ScannerParts& parts_;
    std::atomic<int>& stopRequested_;
    std::vector<Level> levels_;
    int sheetsSeen_ = 0;
    std::string reason_;
    CalibrationRun* previous_ = nullptr;
};

// "gray white pass at 300 dpi, two sides": the pass that measures `id`, for reasons.
std::string PassName(const ReferenceId& id);

// The hooks of the passes; each lets the pass go on (1) when no calibration is in force.
// A pass boundary: 0 once the host asked to stop (the reason says so).
int CalibrationPassBoundary(ScannerParts& parts);
// The sheet at the paper sensor (`paperOn` as the hardware control read it) `when`.
int CalibrationSheetAt(ScannerParts& parts, int paperOn, const std::string& when);
// CalibrationRun::CheckReferences.
int CheckCalibrationReferences(ScannerParts& parts, const ReferenceId& id, const std::uint16_t* const* arrays,
                               int arrayCount, std::size_t pixelsPerSide, std::uint16_t darkBias);
// Keeps `reason` as the calibration's; 0.
int CalibrationFailed(ScannerParts& parts, std::string reason);
// The reasons of the engines' common failures.
inline constexpr char kReferencesNotPlaced[] = "the new reference files could not be put in place of the earlier ones";
inline constexpr char kDataFolderBusy[] = "the data folder is in use by another process";
inline constexpr char kChipNotReady[] = "the scanner's chip did not start up before a reference pass";
std::string LinesMissing(const ReferenceId& pass, int read, int lines);
std::string ReferenceNotWritten(const ReferenceId& pass);


}  // namespace n40
