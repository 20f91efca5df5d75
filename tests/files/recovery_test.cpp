// The recovery at the start of the library: it completes the renames of a commit that a killed
// process left with its journal, refuses a journal that is not one (outside input: it never renames
// anything but a calibration's temporary file, a plain file, onto the name it was made beside), and
// removes the temporary files of calibration files that no journal names, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/calibration_folder.h"
#include "files/files_fixture.h"
#include "norvex40.h"
#include "support/driver_fixture.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

class RecoveryTest : public test::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        AddScanner(0, sim::Family::kRX410);
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    }

    fs::path Folder() const { return dataFolder_.path() / "vantro" / "scanner" / "RX410U"; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Folder() / name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const { return test::ReadFileText(Folder() / name); }
    // The next start of the library.
    void Start() const { ASSERT_EQ(IO_HasScanner("RX410U"), 1); }
};

TEST_F(RecoveryTest, CompletesTheRenamesOfAnInterruptedCommit) {
    Write("PixOff3.dat", "old dark");
    Write("PixOff3.dat.~00000000000a", "new dark");
    Write("PixGan3.dat", "new white");  // renamed before the process was killed
    Write("PixOffIR3.dat.~00000000000c", "new infrared dark");
    Write(kCommitJournalName,
          "norvex40 file set 1\n"
          "PixOff3.dat.~00000000000a\tPixOff3.dat\n"
          "PixGan3.dat.~00000000000b\tPixGan3.dat\n"
          "PixOffIR3.dat.~00000000000c\tPixOffIR3.dat\n"
          "end\n");
    Start();
    EXPECT_EQ(Read("PixOff3.dat"), "new dark");
    EXPECT_EQ(Read("PixGan3.dat"), "new white");
    EXPECT_EQ(Read("PixOffIR3.dat"), "new infrared dark");
    EXPECT_EQ(test::Names(test::Snapshot(Folder())), "PixGan3.dat PixOff3.dat PixOffIR3.dat");
}

TEST_F(RecoveryTest, AJournalThatIsNotOneRenamesNothing) {
    const test::TempFolder outside{"outside"};
    std::ofstream(outside / "victim.dat") << "keep";
    const std::string journals[] = {
        // a temporary file moved onto another file's name
        "norvex40 file set 1\nPixOff3.dat.~00000000000a\tPixGan3.dat\nend\n",
        // names outside the data folder
        "norvex40 file set 1\n../../../" + outside.path().filename().string() +
            "/victim.dat.~00000000000a\t../../../" + outside.path().filename().string() + "/victim.dat\nend\n",
        // cut short: no end line
        "norvex40 file set 1\nPixOff3.dat.~00000000000a\tPixOff3.dat\n",
        // something else
        "PixOff3.dat.~00000000000a PixOff3.dat\n",
    };
    for (const std::string& journal : journals) {
        SCOPED_TRACE(journal);
        Write("PixOff3.dat", "old dark");
        Write("PixGan3.dat", "old white");
        Write("PixOff3.dat.~00000000000a", "planted");
        Write(kCommitJournalName, journal);
        Start();
        EXPECT_EQ(Read("PixOff3.dat"), "old dark");
        EXPECT_EQ(Read("PixGan3.dat"), "old white");
        EXPECT_EQ(test::Names(test::Snapshot(Folder())), "PixGan3.dat PixOff3.dat") << "journal and leftover removed";
        EXPECT_EQ(test::ReadFileText(outside / "victim.dat"), "keep");
    }
}

TEST_F(RecoveryTest, ALinkInATemporaryFilesPlaceNeverTakesACalibrationFilesName) {
    const test::TempFolder outside{"outside"};
    std::ofstream(outside / "victim.dat") << "keep";
    Write("PixOff3.dat", "old dark");
    fs::create_symlink(outside / "victim.dat", Folder() / "PixOff3.dat.~00000000000a");
    Write(kCommitJournalName, "norvex40 file set 1\nPixOff3.dat.~00000000000a\tPixOff3.dat\nend\n");
    Start();
    EXPECT_EQ(Read("PixOff3.dat"), "old dark");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Folder() / "PixOff3.dat")));
    EXPECT_EQ(test::Names(test::Snapshot(Folder())), "PixOff3.dat");
    EXPECT_EQ(test::ReadFileText(outside / "victim.dat"), "keep");
}

TEST_F(RecoveryTest, RemovesTheLeftoversOfCalibrationFilesOnly) {
    const char* leftovers[] = {"PixOff3.dat.~0123456789ab", "5341_SIM0720.dat.~fedcba987654",
                               ".norvex40-commit.~000000000001"};
    const char* kept[] = {"PixOff3.dat", "notes.txt.~0123456789ab", "PixOff3.dat.~0123456789AB",
                          "PixOff3.dat.~123", "PixOff3.dat.bak", "rx640-flash.bin"};
    for (const char* name : leftovers) Write(name, "x");
    for (const char* name : kept) Write(name, "x");
    fs::create_directory(Folder() / "Pix.dat.~0123456789ab");
    Start();
    std::string expected = "Pix.dat.~0123456789ab";
    for (const std::string name : {"PixOff3.dat", "PixOff3.dat.bak", "PixOff3.dat.~0123456789AB", "PixOff3.dat.~123",
                                   "notes.txt.~0123456789ab", "rx640-flash.bin"}) {
        expected += " " + name;
    }
    EXPECT_EQ(test::Names(test::Snapshot(Folder())), expected);
}

}  // namespace
}  // namespace n40
