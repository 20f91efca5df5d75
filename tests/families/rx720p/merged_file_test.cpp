// The RX720P's merged calibration file as the page scans meet it: a file shorter than its section
// table says is not loaded at all (calibration is needed, as the calibration-needed test says; every
// page is scanned without shading, nothing is read past the file's end); a calibration whose joining fails leaves the earlier
// merged file as it was and no single reference files beside it.
#include <filesystem>
#include <fstream>

#include "duplex/duplex_fixture.h"
#include "families/rx720p/calibration.h"
#include "families/rx720p/params.h"

namespace n40 {
namespace {

constexpr std::size_t kN3 = CParamsRX720P::kShadingCounts.n300;
constexpr std::size_t kN6 = CParamsRX720P::kShadingCounts.n600;

class RX720PMergedFileTest : public test::DuplexFixture {
protected:
    void SetUp() override {
        DuplexFixture::SetUp();
        AddDuplexScanner(sim::Family::kRX720P);
        ASSERT_EQ(IO_HasScanner("RX720P"), 1);
        Load(sim::Sheet::White(8.5, 11.0));
        Sim().ClearTrace();
        ASSERT_EQ(IO_CalibrateScanner(0), 1);
        calibrationRequests_ = Sim().RequestCount();
        ASSERT_EQ(Files().size(), 1u);
        merged_ = Folder() / Files().begin()->first;
    }
    // Whether a white page of `type` at `resolution` was scanned with shading correction.
    bool Shaded(int type, int resolution, bool twoSided) {
        Load(sim::Sheet::White(8.5, 4.0));
        const test::DuplexScan s = Scan(test::HostRequest(type, resolution, 400, 30), twoSided);
        EXPECT_EQ(s.result, 1);
        return s.record.shading;
    }
    void CutTo(std::uintmax_t bytes) { std::filesystem::resize_file(merged_, bytes); }

    std::filesystem::path merged_;
    std::size_t calibrationRequests_ = 0;
};

TEST_F(RX720PMergedFileTest, ACutFileLoadsNoSection) {
    for (bool twoSided : {false, true}) {
        EXPECT_TRUE(Shaded(1, 300, twoSided));
        EXPECT_TRUE(Shaded(4, 600, twoSided));
    }
    // The 300-dpi sections (56 N3 bytes) and the first 600-dpi one (gray white, 6 N6 bytes) whole, the
    // 600-dpi gray dark section cut short: a file the calibration never wrote, so none of it is used.
    CutTo(56 * kN3 + 6 * kN6 + 6 * kN6 - 2);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    EXPECT_FALSE(Shaded(1, 300, false)) << "its sections are whole, but the file is not";
    EXPECT_FALSE(Shaded(4, 300, true));
    EXPECT_FALSE(Shaded(1, 600, false)) << "its dark section is cut";
    EXPECT_FALSE(Shaded(4, 600, true));
    // Ten bytes: no section at all.
    CutTo(10);
    EXPECT_FALSE(Shaded(1, 300, false));
    EXPECT_FALSE(Shaded(4, 300, true));
}

TEST_F(RX720PMergedFileTest, AFailedJoiningLeavesTheEarlierMergedFileAndNoSingleFiles) {
    const auto earlier = Contents();
    // The joining reads the calibration key from the device: the last request of a calibration.
    Load(sim::Sheet::White(8.5, 11.0));
    Sim().ClearTrace();
    Sim().Arm({sim::FaultKind::kFail, static_cast<int>(calibrationRequests_), 0});
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    Sim().ClearFaults();
    // After it only the read of the ID bytes that tells a failed read from a blank memory.
    EXPECT_EQ(Sim().RequestCount(), calibrationRequests_ + 1) << "the failed request was the calibration's last";
    EXPECT_EQ(Contents(), earlier) << "the earlier merged file alone, byte for byte";
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0) << "the earlier calibration still serves";
}

// The sixteen single files as the passes leave them: name and size in the order of the section table.
struct SingleFile {
    std::string name;
    std::size_t bytes;
};
std::vector<SingleFile> SingleFiles() {
    std::vector<SingleFile> files;
    for (const auto& [code, n] : {std::pair{3, kN3}, std::pair{6, kN6}}) {
        for (const char* mode : {"TrueGray", ""}) {
            const bool gray = *mode != 0;
            for (const char* sides : {"", "Dual"}) {
                const std::size_t bytes = (*sides ? (gray ? 4 : 12) : 6) * n;
                for (const char* kind : {"PixGan", "PixOff"}) {
                    files.push_back({std::string(kind) + mode + sides + std::to_string(code) + ".dat", bytes});
                }
            }
        }
    }
    return files;
}

TEST_F(RX720PMergedFileTest, EverySingleFileMustBeOfItsSectionsSize) {
    const auto earlier = Contents();
    std::vector<SingleFile> files = SingleFiles();
    ASSERT_EQ(files.size(), 16u);
    // The first file one value long, the second one value short: the total is the merged file's, but
    // every section after the first would be shifted by a value.
    files[0].bytes += 2;
    files[1].bytes -= 2;
    for (std::size_t i = 0; i < files.size(); ++i) {
        test::WriteValues(Folder() / files[i].name, std::vector<std::uint16_t>(files[i].bytes / 2, static_cast<std::uint16_t>(i)));
    }
    EXPECT_EQ(JoinRX720PReferences(Parts()), 0);
    auto after = Contents();
    for (const SingleFile& f : files) EXPECT_EQ(after.erase(f.name), 1u) << f.name << " was deleted";
    EXPECT_EQ(after, earlier) << "the earlier merged file, byte for byte";

    // Each of its own size, the same files join: each section holds its file's values.
    files = SingleFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        test::WriteValues(Folder() / files[i].name, std::vector<std::uint16_t>(files[i].bytes / 2, static_cast<std::uint16_t>(i)));
    }
    ASSERT_EQ(JoinRX720PReferences(Parts()), 1);
    ASSERT_EQ(Files().size(), 1u) << "the single files are gone";
    const std::vector<std::uint16_t> joined = test::ReadValues(merged_);
    std::size_t at = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t k = 0; k < files[i].bytes / 2; ++k, ++at) {
            ASSERT_EQ(joined[at], i) << files[i].name << " value " << k;
        }
    }
    EXPECT_EQ(2 * at, 56 * (kN3 + kN6));
}

TEST_F(RX720PMergedFileTest, AMergedFileThatCannotBeWrittenIsNotReportedToTheUser) {
    // A folder in the merged file's place: the new file cannot be moved there.
    std::filesystem::remove(merged_);
    std::filesystem::create_directories(merged_ / "occupied");
    Load(sim::Sheet::White(8.5, 11.0));
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_EQ(Files().size(), 1u) << "no single file and no temporary file is left";
}

}  // namespace
}  // namespace n40
