// Staged reference files: kept under temporary names, then moved in as one set.
#include "engine/calibration_staging.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/reference_files.h"
#include "platform/unique_files.h"

namespace n40 {

namespace {

CalibrationStaging* g_current = nullptr;

// Where an earlier file waits while the new set moves in: a fresh name beside it, held by an empty
// file so that nothing else can take it. Empty when none can be had.
std::string ReserveBackupName(const std::string& path) {
    std::string name;
    std::FILE* file = platform::CreateUniqueFile(path, platform::FileAccess::kShared, &name);
    if (!file) return {};
    std::fclose(file);
    return name;
}

}  // namespace

CalibrationStaging::CalibrationStaging() : previous_(g_current) { g_current = this; }

CalibrationStaging::~CalibrationStaging() {
    std::error_code error;
    for (const Staged& s : staged_) std::filesystem::remove(s.temporary, error);
    g_current = previous_;
}

CalibrationStaging* CalibrationStaging::Current() { return g_current; }

void CalibrationStaging::Add(const std::string& temporary, const std::string& path) {
    for (Staged& s : staged_) {
        if (s.path == path) {
            std::error_code error;
            std::filesystem::remove(s.temporary, error);
            s.temporary = temporary;
            return;
        }
    }
    staged_.push_back({temporary, path});
}

bool CalibrationStaging::Commit() {
    namespace fs = std::filesystem;
    struct Moved {
        std::string path;
        std::string backup;  // empty: there was no earlier file
    };
    std::vector<Moved> moved;
    bool ok = true;
    for (const Staged& s : staged_) {
        std::error_code error;
        Moved m{s.path, {}};
        const fs::file_status status = fs::symlink_status(s.path, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            ok = false;
            break;
        }
        if (fs::exists(status)) {
            // The earlier file steps aside first, so that it can come back if the set cannot be completed.
            m.backup = ReserveBackupName(s.path);
            if (m.backup.empty()) {
                ok = false;
                break;
            }
            fs::rename(s.path, m.backup, error);
            if (error) {
                fs::remove(m.backup, error);
                ok = false;
                break;
            }
        }
        fs::rename(s.temporary, s.path, error);
        moved.push_back(m);
        if (error) {
            ok = false;
            break;
        }
    }

    std::error_code error;
    if (!ok) {
        // Back to the earlier set: the new files go, the earlier ones return under their names.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (it->backup.empty()) {
                fs::remove(it->path, error);
            } else {
                fs::rename(it->backup, it->path, error);
            }
        }
        return false;
    }
    for (const Moved& m : moved) {
        if (!m.backup.empty()) fs::remove(m.backup, error);
    }
    staged_.clear();
    return true;
}

int CommitCalibration(CalibrationStaging& staging) {
    if (staging.Commit()) return 1;
    ShowFileError();
    return 0;
}

}  // namespace n40
