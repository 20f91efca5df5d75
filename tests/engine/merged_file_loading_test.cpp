// The merged calibration file as the RX720P (one- and two-sided) and the PageRider load it when they
// set up a page: all or nothing. Only a plain file of exactly the size the calibration writes is
// loaded; a file one byte short, a little long, cut inside its last section, or a link to a good
// file leaves the shading memory untouched and the page is scanned with shading correction off. A
// scanner whose information block is blank scans and calibrates all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/calibration_fixture.h"
#include "families/calibration_key.h"
#include "sim/mech_internal.h"
#include "sim/scanner_model.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

struct Family {
    const char* name;
    sim::Family family;
    const char* model;
    bool twoSided;
    std::size_t bytes;  // the merged file a calibration writes
};
constexpr Family kRX720POneSided{"RX720P", sim::Family::kRX720P, "RX720P", false, 441280};   // 56 x (2628 + 5252)
constexpr Family kRX720PTwoSided{"RX720PTwoSided", sim::Family::kRX720P, "RX720P", true, 441280};
constexpr Family kPageRider{"PageRider", sim::Family::kPageRider, "PageRider e3300", false, 453600};  // 24 x 18900

enum class Place { kFile, kLink };
struct Case {
    const char* name;
    long sizeChange;  // bytes added to (or taken from) the calibration's size
    Place place;
    bool loaded;
};
constexpr Case kCases[] = {
    {"ExactSize", 0, Place::kFile, true},
    {"OneByteShort", -1, Place::kFile, false},
    {"TwoBytesLong", 2, Place::kFile, false},
    {"LastSectionCut", -20000, Place::kFile, false},
    {"LinkToAGoodFile", 0, Place::kLink, false},
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Register 0x01 bit 5, the chip's shading correction, as the set-up left it.
bool ShadingOn(const sim::ScannerModel& model) { return (model.chip().Reg(0x01) >> 5) & 1; }

PageRequest ColourPage() {
    PageRequest r{};
    r.imageType = 4;
    r.resolution = 300;
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.right = 200;
    r.bottom = 20;
    return r;
}

// The four 0xFFFF words a shading upload puts before each channel's entries; a fresh chip has none.
bool ShadingUploaded(const sim::ScannerModel& model) {
    using namespace sim::mechreg;
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t stream =
            kShadingBase + std::uint32_t{model.chip().Reg(static_cast<std::uint16_t>(kShadingStart + c))} * kShadingUnit;
        for (std::uint32_t w = 0; w < kShadingHeaderBytes; w += 2) {
            if (model.chip().memory.Word(stream + w) != 0xFFFF) return false;
        }
    }
    return true;
}

class MergedFileLoading : public test::CalibrationFixture,
                          public ::testing::WithParamInterface<std::tuple<Family, Case>> {};

TEST_P(MergedFileLoading, OnlyAPlainFileOfTheCalibrationsSizeIsLoaded) {
    const auto& [family, c] = GetParam();
    sim::ScannerModel& model = AddScanner(0, family.family);
    model.SetSerial("FZ-0001");
    sim::ScanMechanics& mech = sim::InstallScanMechanics(model);
    mech.feeder().Push(sim::Sheet::White());
    ASSERT_EQ(IO_HasScanner(family.model), 1);

    char path[kMaxPath];
    ASSERT_EQ(MergedCalibrationFileName(Parts(), path), 1);
    fs::create_directories(fs::path(path).parent_path());
    // Dark levels low, white levels high, as a calibration leaves them: every section is plausible.
    const std::size_t bytes = static_cast<std::size_t>(static_cast<long>(family.bytes) + c.sizeChange);
    std::vector<std::uint16_t> values(bytes / 2);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 2 ? 0xC000 : 0x0800;
    const fs::path written = c.place == Place::kLink ? dataFolder_.path() / "elsewhere.dat" : fs::path(path);
    test::WriteValues(written, values);
    if (bytes % 2) {
        std::FILE* f = std::fopen(written.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputc(0, f);
        std::fclose(f);
    }
    ASSERT_EQ(fs::file_size(written), bytes);
    if (c.place == Place::kLink) fs::create_symlink(written, path);

    IO_SetDualScan(family.twoSided ? 1 : 0);
    PageRequest r = ColourPage();
    int w = 0;
    int h = 0;
    ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
    ASSERT_EQ(IO_StartScan(), 1);
    // Not loading is silent: the page still starts.
    ASSERT_EQ(IO_StartScanPage(&r, &w, &h), 1);
    EXPECT_EQ(ShadingUploaded(model), c.loaded);
    EXPECT_EQ(ShadingOn(model), c.loaded) << "a page without its references is not corrected at all";
    IO_EndScanPage();
    IO_EndScan();
    // The calibration-needed test agrees with what was loaded.
    EXPECT_EQ(IO_IsCalibrationNeeded(), c.loaded ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Files, MergedFileLoading,
                         ::testing::Combine(::testing::Values(kRX720POneSided, kRX720PTwoSided, kPageRider),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A memory without an information block (blank, so its check byte is wrong) is a scanner all the
// same: its pages come out uncorrected until it is calibrated, under the key of product 0000 and no
// serial, and then corrected. Only a block that cannot be read from the device fails the page.
class BlankInformationBlock : public test::CalibrationFixture, public ::testing::WithParamInterface<Family> {
protected:
    // The page set-up's result; the shading correction it left.
    int SetUpPage(const sim::ScannerModel& model, bool* shading) {
        PageRequest r = ColourPage();
        int w = 0;
        int h = 0;
        EXPECT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
        EXPECT_EQ(IO_StartScan(), 1);
        const int result = IO_StartScanPage(&r, &w, &h);
        *shading = ShadingOn(model);
        IO_EndScanPage();
        IO_EndScan();
        return result;
    }
};

TEST_P(BlankInformationBlock, ScansUncorrectedThenCalibratesUnderProduct0000) {
    const Family& family = GetParam();
    sim::ScannerModel& model = AddScanner(0, family.family);
    model.SetEepromBlank();
    sim::ScanMechanics& mech = sim::InstallScanMechanics(model);
    for (int i = 0; i < 3; ++i) mech.feeder().Push(sim::Sheet::White());
    ASSERT_EQ(IO_HasScanner(family.model), 1);

    bool shading = true;
    EXPECT_EQ(SetUpPage(model, &shading), 1);
    EXPECT_FALSE(shading) << "nothing to correct with";
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);

    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    char path[kMaxPath];
    ASSERT_EQ(MergedCalibrationFileName(Parts(), path), 1);
    EXPECT_EQ(fs::path(path).filename(), "0000_.dat");
    std::error_code error;
    EXPECT_EQ(fs::file_size(path, error), family.bytes);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    EXPECT_EQ(SetUpPage(model, &shading), 1);
    EXPECT_TRUE(shading) << "the calibration is loaded";

    // A read of the information memory that fails on the wire: for the blank memory both the block's
    // read and the check of its ID bytes, for a written one the block's read.
    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "blank" : "written");
        if (!blank) model.SetSerial("FZ-0002");
        Sim().ClearTrace();
        ASSERT_EQ(SetUpPage(model, &shading), 1);
        const std::vector<std::string> requests = RequestTrace();
        const auto read = std::find_if(requests.begin(), requests.end(),
                                       [](const std::string& line) { return line.rfind("IN 0x84 ", 0) == 0; });
        ASSERT_NE(read, requests.end());
        const int k = static_cast<int>(read - requests.begin()) + 1;
        Sim().Arm({sim::FaultKind::kFail, k});
        if (blank) Sim().Arm({sim::FaultKind::kFail, k + 1});
        EXPECT_EQ(SetUpPage(model, &shading), 0) << "a key that cannot be read is a device error";
        Sim().ClearFaults();
    }
}

INSTANTIATE_TEST_SUITE_P(Models, BlankInformationBlock, ::testing::Values(kRX720POneSided, kPageRider),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace n40
