// Files that last across a power loss: every file that a rename puts in place (reference files and
// their journal, the merged file, an IO_ScanImage bitmap, the tool's image file) is flushed to the
// disk after its last write and before that rename, and its folder is flushed after the rename.
// Watched in a process of its own through the preloaded file-operation log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "support/sim_fixture.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

// Every rename of a file in the watched folder in `operations` came after a flush of that file (with
// no write after the flush) and is followed by a flush of the folder. The renames checked.
int CheckFlushedAroundRenames(const std::vector<test::FileOperation>& operations) {
    int renames = 0;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const test::FileOperation& rename = operations[i];
        if (rename.op != "rename" || rename.name.find('/') != std::string::npos) continue;
        ++renames;
        SCOPED_TRACE("operation " + std::to_string(rename.number) + ": rename " + rename.name + " " + rename.second);
        bool flushed = false;
        for (std::size_t j = i; j-- > 0;) {
            const test::FileOperation& o = operations[j];
            if (o.name != rename.name) continue;
            if (o.op == "fsync") {
                flushed = true;
                break;
            }
            if (o.op == "fwrite" || o.op == "open") break;  // written after its last flush, or never flushed
        }
        EXPECT_TRUE(flushed) << "the file is not on the disk before its rename";
        bool folderFlushed = false;
        for (std::size_t j = i + 1; j < operations.size() && !folderFlushed; ++j) {
            folderFlushed = operations[j].op == "fsync" && operations[j].name == ".";
        }
        EXPECT_TRUE(folderFlushed) << "the folder is not flushed after the rename";
    }
    return renames;
}

class DurableFilesTest : public ::testing::Test {
protected:
    test::TempFolder root_{"durable"};

    std::vector<test::FileOperation> Watched(const std::vector<std::string>& args, const std::string& family,
                                             const fs::path& watched) {
        const fs::path log = root_ / "operations.log";
        fs::remove(log);
        std::vector<std::string> env = test::WatchSettings(watched, log);
        env.push_back("NORVEX40_APPDATA=" + (root_ / "appdata").string());
        env.push_back("NORVEX40_REGISTRY=");
        env.push_back("NORVEX40_SIM=" + family + "@0;serial=FILES1;sheets=white|white,chart");
        std::string errors;
        EXPECT_EQ(test::RunChild(args, env, root_ / "child", &errors), 0) << errors;
        return test::ReadOperations(log);
    }
};

TEST_F(DurableFilesTest, ReferenceFilesTheirJournalAndTheMergedFileAreFlushedBeforeTheirRenames) {
    const struct {
        const char* model;
        const char* family;
        int renames;  // twelve files and the journal; the merged file alone
    } cases[] = {{"RX410U", "rx410", 13}, {"RX720P", "rx720p", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const fs::path folder = root_ / "appdata" / "vantro" / "scanner" / "RX410U";
        fs::create_directories(folder);
        const auto operations = Watched({N40_FILES_CHILD, "calibrate", c.model}, c.family, folder);
        EXPECT_EQ(CheckFlushedAroundRenames(operations), c.renames);
    }
}

TEST_F(DurableFilesTest, AScanImageBitmapAndTheToolsImageFileAreFlushedBeforeTheirRenames) {
    const fs::path pages = root_ / "pages";
    fs::create_directories(pages);
    const auto bitmap = Watched({N40_FILES_CHILD, "scan", "RX410U", (pages / "page.bmp").string()}, "rx410", pages);
    EXPECT_EQ(CheckFlushedAroundRenames(bitmap), 1);
    EXPECT_TRUE(fs::exists(pages / "page.bmp"));

    const auto image = Watched({N40_SCAN_TOOL, "--simulate", "-o", (pages / "page.png").string()}, "rx410", pages);
    EXPECT_EQ(CheckFlushedAroundRenames(image), 1);
    EXPECT_TRUE(fs::exists(pages / "page.png"));
}

}  // namespace
}  // namespace n40
