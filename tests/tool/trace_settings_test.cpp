// The trace and replay settings as a host process meets them: norvex40-scan run with NORVEX40_TRACE
// records its session, and with NORVEX40_SIM=replay:FILE it scans the same image from the recording.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/sim_fixture.h"

#ifndef N40_SCAN_TOOL
#error "N40_SCAN_TOOL names the norvex40-scan binary"
#endif

namespace n40 {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class TraceSettings : public testing::Test {
protected:
    // Runs the tool in a fresh data folder with the environment assignments `env` (shell words).
    int Tool(const std::string& env, const std::string& arguments, std::string* err) {
        const fs::path data = dir_ / ("appdata" + std::to_string(++runs_));
        const std::string command = "cd '" + dir_.string() + "' && NORVEX40_DEBUG=1 NORVEX40_APPDATA='" +
                                    data.string() + "' " + env + " '" N40_SCAN_TOOL "' " + arguments + " 2>'" +
                                    (dir_ / "stderr").string() + "' >/dev/null";
        const int status = std::system(command.c_str());
        *err = test::ReadFileText(dir_ / "stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    test::TempFolder folder_{"trace-settings"};
    const fs::path dir_ = folder_.path();
    int runs_ = 0;
};

TEST_F(TraceSettings, ARecordedSessionReplaysToTheSameImageAndAnUnwritableTraceLeavesTheScanAlone) {
    const std::string sim = "NORVEX40_SIM='rx410@0;sheets=chart' ";
    std::string err;
    ASSERT_EQ(Tool(sim + "NORVEX40_TRACE='" + (dir_ / "t.pcap").string() + "'", "-o recorded.pnm", &err), 0) << err;
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "t.pcap").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(Tool("NORVEX40_SIM='replay:" + (dir_ / "t.pcap").string() + "'", "-o replayed.pnm", &err), 0) << err;
    EXPECT_THAT(err, ::testing::Not(HasSubstr("replay:")));
    const std::string recorded = test::ReadFileText(dir_ / "recorded.pnm");
    EXPECT_GT(recorded.size(), 100000u);
    EXPECT_TRUE(recorded == test::ReadFileText(dir_ / "replayed.pnm"));

    // A trace in a folder that does not exist: said once, the scan goes on.
    ASSERT_EQ(Tool(sim + "NORVEX40_TRACE='" + (dir_ / "no" / "t.pcap").string() + "'", "-o again.pnm", &err), 0) << err;
    EXPECT_THAT(err, HasSubstr("NORVEX40_TRACE: cannot create"));
    EXPECT_TRUE(test::ReadFileText(dir_ / "again.pnm") == recorded);

    // A recording that is not one: the reason, and no scanner (exit status of a missing scanner).
    std::ofstream(dir_ / "text.pcap") << "not a capture\n";
    EXPECT_NE(Tool("NORVEX40_SIM='replay:" + (dir_ / "text.pcap").string() + "'", "-o none.pnm", &err), 0);
    EXPECT_THAT(err, HasSubstr("not a pcap file"));
    EXPECT_FALSE(fs::exists(dir_ / "none.pnm"));
}

}  // namespace
}  // namespace n40
