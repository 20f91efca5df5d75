// The tools under memory pressure: run with an address-space limit from 16 MB up to what a page
// needs, norvex40-scan and norvex40-idcard either finish or fail with a message and the exit code of
// a failed scan (a failed read), never abort, and leave no file of the run behind (no empty
// temporary file, no card file, no calibration leftover).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/files.h"
#include "support/sim_fixture.h"

namespace n40::test {
namespace {
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's shadow memory does not fit under such a limit
#else
constexpr bool kSanitized = false;
#endif

struct Limited {
    int exitCode = -1;
    std::string err;
};

class MemoryPressureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitized) GTEST_SKIP() << "an address-space limit leaves the sanitizer no room";
    }

    // `tool` with `arguments` (shell words) under a limit of `megabytes`, in an empty output folder.
    Limited Run(const char* tool, const std::string& arguments, int megabytes) {
        fs::remove_all(out());
        fs::create_directories(out());
        const std::string command = "cd '" + out().string() + "' && NORVEX40_APPDATA='" + (root_ / "appdata").string() +
                                    "' XDG_STATE_HOME='" + (root_ / "state").string() + "' sh -c 'ulimit -v " +
                                    std::to_string(megabytes * 1024) + "; exec \"" + tool + "\" " + arguments +
                                    "' 2>'" + (root_ / "stderr").string() + "'; echo $? >'" +
                                    (root_ / "status").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return {std::atoi(ReadFileText(root_ / "status").c_str()), ReadFileText(root_ / "stderr")};
    }

    // What is in the output folder, and every calibration leftover of the data folders.
    std::string Left() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(out())) names.insert(e.path().filename().string());
        std::error_code error;
        for (fs::recursive_directory_iterator it(root_ / "appdata", error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.find(".~") != std::string::npos || name.rfind(".norvex40-commit", 0) == 0) names.insert(name);
        }
        std::string left;
        for (const std::string& name : names) left += " " + name;
        return left;
    }

    fs::path out() const { return root_ / "out"; }

    TempFolder root_{"memory"};
};

TEST_F(MemoryPressureTest, TheScanToolFailsAsAFailedScanAndLeavesNothing) {
    const struct {
        const char* arguments;
        const char* output;
    } runs[] = {
        {"--simulate -o page.png", "page.png"},
        {"--simulate --calibrate --mode Gray --resolution 600 -o page.tiff", "page.tiff"},
        {"--simulate --model RX720P --source Duplex --format pdf -o page.pdf", "page.pdf"},
    };
    int failed = 0;
    int done = 0;
    for (const auto& run : runs) {
        for (int megabytes : {16, 24, 32, 48, 64, 96, 160, 256}) {
            SCOPED_TRACE(std::string(run.arguments) + " under " + std::to_string(megabytes) + " MB");
            const Limited r = Run(N40_SCAN_TOOL, run.arguments, megabytes);
            EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
            if (r.exitCode == 0) {
                EXPECT_EQ(Left(), std::string(" ") + run.output);
                ++done;
                continue;
            }
            ++failed;
            EXPECT_EQ(r.exitCode, 4) << r.err;
            EXPECT_TRUE(r.err.find("out of memory") != std::string::npos || r.err.find("calibration failed") != std::string::npos)
                << r.err;
            EXPECT_EQ(Left(), "");
        }
    }
    EXPECT_GT(failed, 0) << "the lowest limits must be too low for a page";
    EXPECT_GT(done, 0) << "the highest limits must be enough for one";
}

TEST_F(MemoryPressureTest, TheCardToolFailsAsAFailedReadAndLeavesNothing) {
    int failed = 0;
    for (int megabytes : {8, 9, 10, 11, 12, 16}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const Limited r = Run(N40_IDCARD_TOOL, "--read card --simulate", megabytes);
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        if (r.exitCode == 0) {
            EXPECT_EQ(Left(), " card card_text.dat fingerprint1.dat fingerprint2.dat photo.bmp");
            continue;
        }
        ++failed;
        // Without room for the reader's libraries the reader does not open (2); a read that runs out
        // fails (4).
        EXPECT_TRUE(r.exitCode == 2 || r.exitCode == 4) << r.exitCode << " " << r.err;
        EXPECT_EQ(Left(), "");
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace n40::test
