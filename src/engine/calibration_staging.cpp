// Staged reference files: kept under temporary names, then committed as one set.
#include "engine/calibration_staging.h"

#include <filesystem>
#include <system_error>

#include "engine/reference_files.h"

namespace n40 {

namespace {

CalibrationStaging* g_current = nullptr;

void RemoveFile(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

}  // namespace

CalibrationStaging::CalibrationStaging() : hold_(kDataFolderWaitMs, "calibration"), previous_(g_current) {
    g_current = this;
}

CalibrationStaging::~CalibrationStaging() {
    for (const StagedFile& s : staged_) RemoveFile(s.temporary);
    g_current = previous_;
}

CalibrationStaging* CalibrationStaging::Current() { return g_current; }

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
    const CommitOutcome outcome = CommitFileSet(staged_);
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
