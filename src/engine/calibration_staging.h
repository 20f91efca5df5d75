// A calibration's reference files held back until the whole calibration has succeeded.
//
// While a CalibrationStaging is in force, every reference file written stays under its temporary
// name. Commit() then puts the whole new set in place of the earlier one; a calibration that fails,
// or a commit that cannot finish, leaves the earlier set exactly as it was. Scans never see new dark
// references beside old white ones.
#pragma once

#include <string>
#include <vector>

namespace n40 {

class CalibrationStaging {
public:
    // Puts this staging in force for the reference files written from now on.
    CalibrationStaging();
    // Removes whatever is still staged (nothing after a successful Commit) and ends the staging.
    ~CalibrationStaging();
    CalibrationStaging(const CalibrationStaging&) = delete;
    CalibrationStaging& operator=(const CalibrationStaging&) = delete;

    // The staging in force, or null.
    static CalibrationStaging* Current();

    // Takes over `temporary`, the complete new content of `path`. A second file for the same path
    // replaces the first.
    void Add(const std::string& temporary, const std::string& path);

    // Moves every staged file over its path, all or none: when one cannot be moved, the files already
    // moved are put back and the earlier ones restored. True when the whole set is in place.
    bool Commit();

private:
    struct Staged {
        std::string temporary;
        std::string path;
    };
    std::vector<Staged> staged_;
    CalibrationStaging* previous_ = nullptr;
};

// Commits `staging`; a set that cannot be put in place shows "File Error" like a file that cannot be
// created. 1 when the set is in place.
int CommitCalibration(CalibrationStaging& staging);

}  // namespace n40
