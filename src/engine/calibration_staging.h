// A calibration's reference files held back until the whole calibration has succeeded.
//
// While a CalibrationStaging is in force, every reference file written stays under its temporary
// name, flushed to the disk, and the data folder is held against other processes. Commit() then puts
// the whole new set in place of the earlier one as one commit that survives a crash at any moment
// (engine/calibration_folder.h); a calibration that fails, or a commit that cannot start, leaves the
// earlier set exactly as it was. Scans never see new dark references beside old white ones.
#pragma once

#include <string>
#include <vector>

#include "engine/calibration_folder.h"
#include "engine/reference_files.h"
#include "engine/scanner_parts.h"

namespace n40 {

class CalibrationStaging {
public:
    // Holds the open scanner's data folder (waiting kDataFolderWaitMs for another process's
    // calibration or page set-up) and puts this staging in force in `parts` for the reference files
    // written from now on.
    explicit CalibrationStaging(ScannerParts& parts);
    // Removes whatever is still staged (nothing after a Commit that started) and ends the staging.
    ~CalibrationStaging();
    CalibrationStaging(const CalibrationStaging&) = delete;
    CalibrationStaging& operator=(const CalibrationStaging&) = delete;

    // False when another process kept the data folder for the whole wait: the calibration must not
    // start (the debugger output says why).
    bool Held() const { return hold_.Held(); }

    // Takes over `temporary`, the complete new content of `path`. A second file for the same path
    // replaces the first.
    void Add(const std::string& temporary, const std::string& path);

    // The temporary file holding this calibration's content of `path`; empty when none was staged.
    // A calibration that joins its files reads its own parts from here, never another run's files.
    std::string Staged(const std::string& path) const;
    // Removes the staged content of `path` (a part that has been joined into another file).
    void Drop(const std::string& path);

    // Puts every staged file in place as one set. True when the whole set is in place; false when it
    // could not start (the earlier set is untouched) or could not finish (the next start completes it).
    bool Commit();

private:
    ScannerParts& parts_;
    DataFolderHold hold_;
    std::vector<StagedFile> staged_;
    CalibrationStaging* previous_ = nullptr;
};

// Commits `staging`; a set that cannot be put in place shows "File Error" like a file that cannot be
// created (unless `errors` is kSilent: a joining's merged file, whose failure the user is not told
// of). 1 when the set is in place.
int CommitCalibration(CalibrationStaging& staging, FileErrors errors = FileErrors::kShown);

}  // namespace n40
