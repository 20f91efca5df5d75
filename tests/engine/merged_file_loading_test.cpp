// The merged calibration file as the RX720P (one- and two-sided) and the PageRider load it when they
// set up a page: all or nothing. Only a plain file of exactly the size the calibration writes is
// loaded; a file one byte short, a little long, cut inside its last section, or a link to a good
// file leaves the shading memory untouched and the page is scanned without shading.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/calibration_fixture.h"
#include "hardware/calibration_key.h"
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
    ASSERT_EQ(MergedCalibrationFileName(path), 1);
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
    PageRequest r{};
    r.imageType = 4;
    r.resolution = 300;
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.right = 200;
    r.bottom = 20;
    int w = 0;
    int h = 0;
    ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
    ASSERT_EQ(IO_StartScan(), 1);
    // Not loading is silent: the page still starts.
    ASSERT_EQ(IO_StartScanPage(&r, &w, &h), 1);
    EXPECT_EQ(ShadingUploaded(model), c.loaded);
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

}  // namespace
}  // namespace n40
