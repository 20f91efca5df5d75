// Staged reference files: kept under temporary names, then committed as one set.
#include "engine/calibration_staging.h"

#include <filesystem>
#include <system_error>

#include "engine/reference_files.h"

namespace n40 {

namespace {

// Keeps a list of temporary and target paths, at most one entry per target, and hands the whole
// list to CommitFileSet. Construction makes this object parts.staging and remembers the one before
// it; destruction deletes the temporaries still listed and puts the earlier one back, so nested
// stagings must end in reverse order. CommitCalibration turns the outcome into 1 or 0 and decides
// whether an error is shown.
void RemoveFile(const std::string& path) {
    std::error_code error;
    // The error_code overload reports file system errors without throwing, which matters because
    // the destructor comes through here.
    std::filesystem::remove(path, error);
}

}  // namespace

CalibrationStaging::CalibrationStaging(ScannerParts& parts)
    : parts_(parts), hold_(parts.folder, kDataFolderWaitMs, "calibration"), previous_(parts.staging) {
    parts_.staging = this;
}

CalibrationStaging::~CalibrationStaging() {
    for (const StagedFile& s : staged_) RemoveFile(s.temporary);
    parts_.staging = previous_;
}

void CalibrationStaging::Add(const std::string& temporary, const std::string& path) {
    for (StagedFile& s : staged_) {
        if (s.path == path) {
            RemoveFile(s.temporary);
            s.temporary = temporary;
            return;
        }
    }
    staged_.push_back({temporary, path});
}

std::string CalibrationStaging::Staged(const std::string& path) const {
    for (const StagedFile& s : staged_) {
        if (s.path == path) return s.temporary;
    }
    return {};
}

void CalibrationStaging::Drop(const std::string& path) {
    for (auto it = staged_.begin(); it != staged_.end(); ++it) {
        if (it->path == path) {
            RemoveFile(it->temporary);
            staged_.erase(it);
            return;
        }
    }
}

bool CalibrationStaging::Commit() {
    // After kNotStarted the list is kept, so the destructor still deletes those temporaries.
    const CommitOutcome outcome = CommitFileSet(parts_.folder, staged_);
    // Once started, the files belong to the commit (or to the recovery that completes it).
    if (outcome != CommitOutcome::kNotStarted) staged_.clear();
    return outcome == CommitOutcome::kDone;
}

int CommitCalibration(CalibrationStaging& staging, FileErrors errors) {
    if (staging.Commit()) return 1;
    if (errors == FileErrors::kShown) ShowFileError();
    return 0;
}

}  // namespace n40
