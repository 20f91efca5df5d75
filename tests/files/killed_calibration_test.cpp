// Calibrations killed at every moment: a calibration over an earlier one runs in a process of its
// own and is killed with SIGKILL just before its k-th file operation in the data folder; after the
// next start of the library (a second process that only selects the model) the folder holds the
// earlier set or the new one, byte for byte, and nothing else. The earlier set comes from a
// calibration on the white sheet, the new one from a gray sheet, so that every white reference
// tells the two apart.
//
// Kill points: every operation of the commit (the journal, the renames, the flushes; of a one-file
// commit every fourth), and every N40_KILL_STRIDE-th one before it (default 32; 1: every operation
// of the whole calibration); the sanitizer build takes every N40_FAULT_THIN-th of both and leaves
// out the RX640, whose set is committed as the RX410's is. The PageRider, whose one-file commit the
// RX720P shares and whose calibration takes longest, runs only when N40_KILL_STRIDE is set.
// The folder must hold the earlier set up to the rename that puts the journal in place (or, for a
// model whose calibration is one file, the rename of that file) and the new set from the operation
// after it on. The RX640's flash holds the new image and its marker before the commit of the files
// begins: a kill from the journal's first operation on leaves the new image in the flash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/calibration_folder.h"
#include "files/files_fixture.h"
#include "support/files.h"
#include "support/sim_fixture.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using test::CalibratedModel;

long Setting(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atol(value) : fallback;
}

// The first operation on the journal; 0 for a set without one.
long JournalStart(const std::vector<test::FileOperation>& operations) {
    for (const test::FileOperation& o : operations) {
        if (o.name.rfind(kCommitJournalName, 0) == 0) return o.number;
    }
    return 0;
}

// Where the commit begins: the first operation on the journal, or on the one file of a set without
// one (the file whose rename is `commit`).
long CommitStart(const std::vector<test::FileOperation>& operations, long commit) {
    if (const long journal = JournalStart(operations)) return journal;
    const std::string& renamed = operations[static_cast<std::size_t>(commit - 1)].name;
    for (const test::FileOperation& o : operations) {
        if (o.name == renamed) return o.number;
    }
    return commit;
}

// The operation that commits the set: the journal's rename into place, or the one rename of a
// single-file set.
long CommitPoint(const std::vector<test::FileOperation>& operations) {
    for (const test::FileOperation& o : operations) {
        if (o.op == "rename" && o.second == kCommitJournalName) return o.number;
    }
    long last = 0;
    for (const test::FileOperation& o : operations) {
        if (o.op == "rename") last = o.number;
    }
    return last;
}

class KilledCalibrationTest : public ::testing::TestWithParam<CalibratedModel> {
protected:
    test::TempFolder root_{"killed"};

    fs::path AppData(const std::string& name) const { return root_ / name; }

    std::vector<std::string> Environment(const fs::path& appData, const std::string& sheet) const {
        return {"NORVEX40_APPDATA=" + appData.string(), "NORVEX40_REGISTRY=",
                "NORVEX40_SIM=" + test::SimulatorSetting(GetParam(), sheet, 2, appData.string() + ".flash")};
    }

    // A copy of the application-data folder `from` (and its flash) as `to`.
    void Copy(const fs::path& from, const fs::path& to) const {
        fs::remove_all(to);
        fs::copy(from, to, fs::copy_options::recursive);
        std::error_code error;
        fs::remove(to.string() + ".flash", error);
        if (fs::exists(from.string() + ".flash")) fs::copy_file(from.string() + ".flash", to.string() + ".flash");
    }

    int Calibrate(const fs::path& appData, const std::string& sheet, std::vector<std::string> extra = {}) const {
        std::vector<std::string> env = Environment(appData, sheet);
        env.insert(env.end(), extra.begin(), extra.end());
        return test::RunChild({N40_FILES_CHILD, "calibrate", GetParam().model}, env, appData.string() + ".calibrate");
    }
    int Start(const fs::path& appData) const {
        return test::RunChild({N40_FILES_CHILD, "start", GetParam().model}, Environment(appData, "white"),
                              appData.string() + ".start");
    }
};

TEST_P(KilledCalibrationTest, LeavesTheEarlierOrTheNewSetAfterTheNextStart) {
    const CalibratedModel& model = GetParam();
    const long thin = Setting("N40_FAULT_THIN", 1);
    const std::string family = model.family;
    if (family == "pagerider" && !std::getenv("N40_KILL_STRIDE")) {
        GTEST_SKIP() << "the RX720P stands for one-file commits (N40_KILL_STRIDE runs it too)";
    }
    if (thin > 1 && family == "rx640") GTEST_SKIP() << "the release build runs it; the RX410 has the same commit";
    const fs::path gray = root_ / "gray.pnm";
    test::WriteGraySheet(gray, 900, 1200, 190);
    const std::string newSheet = gray.string() + "@100";

    // The earlier set, on the white sheet.
    const fs::path base = AppData("base");
    fs::create_directories(test::DataFolderOf(model, base));
    ASSERT_EQ(Calibrate(base, "white"), 0);
    const test::FolderSnapshot earlier = test::Snapshot(test::DataFolderOf(model, base));
    ASSERT_FALSE(earlier.empty());
    const std::vector<std::uint8_t> earlierFlash = test::ReadFileBytes(base.string() + ".flash");

    // The new set over it, whole, with its file operations.
    const fs::path clean = AppData("clean");
    Copy(base, clean);
    const fs::path log = root_ / "clean.log";
    ASSERT_EQ(Calibrate(clean, newSheet, test::WatchSettings(test::DataFolderOf(model, clean), log)), 0);
    const test::FolderSnapshot fresh = test::Snapshot(test::DataFolderOf(model, clean));
    ASSERT_NE(fresh, earlier) << "the gray sheet must give other references";
    const std::vector<test::FileOperation> operations = test::ReadOperations(log);
    const std::vector<std::uint8_t> freshFlash = test::ReadFileBytes(clean.string() + ".flash");
    if (model.flash) {
        ASSERT_NE(freshFlash, earlierFlash);
    }
    const long total = static_cast<long>(operations.size());
    const long commit = CommitPoint(operations);
    ASSERT_GT(commit, 0);
    const long begin = CommitStart(operations, commit);

    const long stride = Setting("N40_KILL_STRIDE", 32) * thin;
    std::vector<long> points;
    for (long k = 1; k < begin; k += stride) points.push_back(k);
    // A set without a journal is one rename, the moments around it are all alike: every fourth
    // (unless every operation is asked for).
    const long within = JournalStart(operations) == 0 && stride > 1 ? 4 * thin : thin;
    for (long k = begin; k <= total; ++k) {
        if ((k - begin) % within == 0 || k == commit || k == commit + 1 || k == total) points.push_back(k);
    }

    int keptEarlier = 0;
    int keptNew = 0;
    for (long k : points) {
        SCOPED_TRACE("killed before operation " + std::to_string(k) + " of " + std::to_string(total) + " (" +
                     operations[static_cast<std::size_t>(k - 1)].op + " " + operations[static_cast<std::size_t>(k - 1)].name +
                     ")");
        const fs::path run = AppData("run");
        Copy(base, run);
        const fs::path ignored = root_ / "run.log";
        EXPECT_EQ(Calibrate(run, newSheet, test::WatchSettings(test::DataFolderOf(model, run), ignored, k)), 128 + SIGKILL);
        ASSERT_EQ(Start(run), 0);
        const test::FolderSnapshot after = test::Snapshot(test::DataFolderOf(model, run));
        if (k <= commit) {
            EXPECT_EQ(after, earlier) << "holds: " << test::Names(after);
        } else {
            EXPECT_EQ(after, fresh) << "holds: " << test::Names(after);
        }
        if (model.flash) {
            EXPECT_EQ(test::ReadFileBytes(run.string() + ".flash") == freshFlash, k >= begin)
                << "the flash holds the new image exactly when the files' commit has begun";
        }
        keptEarlier += after == earlier;
        keptNew += after == fresh;
        fs::remove(ignored);
    }
    std::printf("%s: %ld file operations, commit at %ld; %zu kill points: %d earlier set, %d new set, %zu other\n",
                model.model, total, commit, points.size(), keptEarlier, keptNew,
                points.size() - static_cast<std::size_t>(keptEarlier + keptNew));
}

INSTANTIATE_TEST_SUITE_P(Models, KilledCalibrationTest,
                         ::testing::Values(CalibratedModel{"RX410U", "rx410", "vantro", false, false},
                                           CalibratedModel{"Business Card", "business-card", "vantro", false, false},
                                           CalibratedModel{"RX640", "rx640", "vantro", false, true},
                                           CalibratedModel{"Norvex40", "norvex40", "Pellanor", true, false},
                                           CalibratedModel{"RX720P", "rx720p", "vantro", true, false},
                                           CalibratedModel{"PageRider e3300", "pagerider", "vantro", false, false}),
                         [](const ::testing::TestParamInfo<CalibratedModel>& info) {
                             std::string name = info.param.family;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace n40
