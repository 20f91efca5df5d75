// Two processes and one data folder: two calibrations at once end with one whole set (one waits for
// the other, or gives up clearly), and while another process holds the folder a calibration and a
// page set-up wait a bounded time, then fail with a line on the debugger output and leave the folder
// as it was.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/calibration_folder.h"
#include "files/files_fixture.h"
#include "norvex40.h"
#include "platform/platform.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rounds of two calibrations at once (one in the sanitizer build, N40_FAULT_THIN > 1).
int Rounds() {
    const char* thin = std::getenv("N40_FAULT_THIN");
    return thin && std::atoi(thin) > 1 ? 1 : 3;
}
// The first calibration's renames are slowed down and the second starts a little later, so that
// without a lock the second commits while the first is in the middle of its own.
constexpr long kRenameDelayMs = 30;
constexpr int kSecondStartsAfterMs = 200;

std::vector<std::string> Environment(const test::CalibratedModel& model, const fs::path& appData,
                                     const std::string& sheet) {
    return {"NORVEX40_APPDATA=" + appData.string(), "NORVEX40_REGISTRY=", "NORVEX40_DEBUG=1",
            "NORVEX40_SIM=" + test::SimulatorSetting(model, sheet, 2, appData.string() + ".flash")};
}

class TwoCalibrationsTest : public ::testing::TestWithParam<test::CalibratedModel> {
protected:
    test::TempFolder root_{"two"};
};

TEST_P(TwoCalibrationsTest, AtOnceLeaveOneWholeSet) {
    const test::CalibratedModel& model = GetParam();
    const fs::path gray = root_ / "gray.pnm";
    test::WriteGraySheet(gray, 900, 1200, 190);
    const std::string sheets[2] = {"white", gray.string() + "@100"};

    // Each sheet's set, calibrated alone.
    test::FolderSnapshot alone[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path appData = root_ / ("alone" + std::to_string(i));
        ASSERT_EQ(test::RunChild({N40_FILES_CHILD, "calibrate", model.model}, Environment(model, appData, sheets[i]),
                                 appData),
                  0);
        alone[i] = test::Snapshot(test::DataFolderOf(model, appData));
    }
    ASSERT_NE(alone[0], alone[1]);

    int bothSucceeded = 0;
    int oneGaveUp = 0;
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path appData = root_ / ("round" + std::to_string(round));
        const fs::path folder = test::DataFolderOf(model, appData);
        fs::create_directories(folder);
        std::vector<std::unique_ptr<test::ChildProcess>> children;
        // The sheets take turns in going first.
        const int order[2] = {round % 2, 1 - round % 2};
        for (int i : order) {
            std::vector<std::string> env = Environment(model, appData, sheets[i]);
            const auto watch = test::WatchSettings(folder, root_ / "unused.log", 0, i == order[0] ? kRenameDelayMs : 0);
            env.insert(env.end(), watch.begin(), watch.end());
            if (i == order[1]) std::this_thread::sleep_for(std::chrono::milliseconds(kSecondStartsAfterMs));
            children.push_back(std::make_unique<test::ChildProcess>(
                std::vector<std::string>{N40_FILES_CHILD, "calibrate", model.model}, env,
                root_ / ("child" + std::to_string(i))));
        }
        // children[k] is sheet order[k]'s calibration.
        bool succeeded[2];
        for (int k = 0; k < 2; ++k) {
            const int i = order[k];
            ASSERT_TRUE(children[k]->Wait());
            succeeded[i] = children[k]->ExitCode() == 0;
            if (!succeeded[i]) {
                EXPECT_NE(children[k]->Errors().find("calibration: the data folder " + folder.string() +
                                                     "/ is in use by another process"),
                          std::string::npos)
                    << children[k]->Errors();
            }
        }
        ASSERT_TRUE(succeeded[0] || succeeded[1]);
        const test::FolderSnapshot after = test::Snapshot(folder);
        if (succeeded[0] && succeeded[1]) {
            EXPECT_TRUE(after == alone[0] || after == alone[1]) << "a mixed set: " << test::Names(after);
            ++bothSucceeded;
        } else {
            EXPECT_EQ(after, alone[succeeded[0] ? 0 : 1]) << test::Names(after);
            ++oneGaveUp;
        }
    }
    std::printf("%s: %d rounds of two calibrations at once: %d with both done one after the other, %d with one "
                "given up\n",
                model.model, rounds, bothSucceeded, oneGaveUp);
}

INSTANTIATE_TEST_SUITE_P(Models, TwoCalibrationsTest,
                         ::testing::Values(test::CalibratedModel{"RX410U", "rx410", "vantro", false, false},
                                           test::CalibratedModel{"RX720P", "rx720p", "vantro", true, false}),
                         [](const ::testing::TestParamInfo<test::CalibratedModel>& info) {
                             return std::string(info.param.family);
                         });

// The folder held by another process: a calibration and a page set-up each wait, give up after the
// bound, say why, and change nothing; once the holder is gone (killed) both work again.
class HeldFolderTest : public test::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        platform::SetNoticeHooks({{}, [this](const char* text) { lines_ += text; }});
    }
    void TearDown() override {
        platform::SetNoticeHooks({});
        DriverFixture::TearDown();
    }

    // Milliseconds `call` took.
    template <class Call>
    long long Timed(Call call) {
        const auto start = Clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    std::string lines_;
};

TEST_F(HeldFolderTest, ACalibrationAndAPageSetUpWaitTheBoundThenFailClearly) {
    sim::ScanMechanics& mech = sim::InstallScanMechanics(AddScanner(0, sim::Family::kRX410));
    for (int i = 0; i < 3; ++i) mech.feeder().Push(sim::Sheet::White());
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    const fs::path folder = dataFolder_.path() / "vantro" / "scanner" / "RX410U";
    const test::FolderSnapshot before = test::Snapshot(folder);
    const double edge = mech.feeder().LeadingEdge();

    test::TempFolder scratch{"holder"};
    test::ChildProcess holder({N40_FILES_CHILD, "hold", folder.string(), "20000"}, {}, scratch / "holder");
    for (int i = 0; i < 500 && holder.Output().find("held") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(holder.Output().find("held"), std::string::npos) << holder.Errors();

    int calibrated = -1;
    const long long calibrationMs = Timed([&] { calibrated = IO_CalibrateScanner(0); });
    EXPECT_EQ(calibrated, 0);
    EXPECT_GE(calibrationMs, kDataFolderWaitMs);
    EXPECT_LT(calibrationMs, kDataFolderWaitMs + 2000);
    EXPECT_NE(lines_.find("calibration: the data folder " + folder.string() + "/ is in use by another process"),
              std::string::npos)
        << lines_;
    EXPECT_EQ(mech.feeder().LeadingEdge(), edge) << "the sheet did not move";

    PageRequest r{};
    r.imageType = 1;
    r.resolution = 300;
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.monoChannel = 2;
    r.bottom = 100;
    r.right = 100;
    int w = 0, h = 0;
    ASSERT_EQ(IO_StartScan(), 1);
    ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
    int started = -1;
    lines_.clear();
    const long long setUpMs = Timed([&] { started = IO_StartScanPage(&r, &w, &h); });
    EXPECT_EQ(started, 0) << "a page must not start without its references";
    EXPECT_GE(setUpMs, kDataFolderWaitMs);
    EXPECT_NE(lines_.find("page set-up: the data folder"), std::string::npos) << lines_;
    IO_EndScanPage();
    IO_EndScan();
    EXPECT_EQ(test::Snapshot(folder), before);

    // A holder that is killed lets go at once.
    ::kill(holder.Pid(), SIGKILL);
    holder.Wait();
    const long long freeMs = Timed([&] { calibrated = IO_CalibrateScanner(0); });
    EXPECT_EQ(calibrated, 1);
    EXPECT_LT(freeMs, kDataFolderWaitMs);
}

}  // namespace
}  // namespace n40
