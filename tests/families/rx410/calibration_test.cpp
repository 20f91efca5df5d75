// Calibration of the RX410 models against the simulated scanner: the twelve reference files, the
// pass programming, the pass ending, the device check and the failures of the data folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chip/chip.h"
#include "engine/calibration_fixture.h"
#include "engine/reference_files.h"
#include "families/rx410/hardware.h"
#include "families/scan_engine.h"
#include "families/scan_params.h"
#include "usb/usb_channel.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr std::uintmax_t kN300 = 1680;
constexpr std::uintmax_t kN600 = 3360;

class RX410CalibrationTest : public test::CalibrationFixture {
protected:
    sim::ScanMechanics* mech_ = nullptr;

    void Open(int sheets = 1) {
        mech_ = &AddMechanicalScanner(sim::Family::kRX410, sheets);
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    }
};

TEST_F(RX410CalibrationTest, WritesTwelveReferenceFilesOf6NBytes) {
    Open();
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    const auto expected = UnorderedElementsAre(
        Pair("PixOff3.dat", 6 * kN300), Pair("PixGan3.dat", 6 * kN300), Pair("PixOffTrueGray3.dat", 6 * kN300),
        Pair("PixGanTrueGray3.dat", 6 * kN300), Pair("PixOffIR3.dat", 6 * kN300), Pair("PixGanIR3.dat", 6 * kN300),
        Pair("PixOff6.dat", 6 * kN600), Pair("PixGan6.dat", 6 * kN600), Pair("PixOffTrueGray6.dat", 6 * kN600),
        Pair("PixGanTrueGray6.dat", 6 * kN600), Pair("PixOffIR6.dat", 6 * kN600), Pair("PixGanIR6.dat", 6 * kN600));
    EXPECT_THAT(Files(), expected);
    EXPECT_TRUE(boxes_.empty());

    // White above dark in the middle of the sheet; gray and infrared references hold three equal arrays.
    for (const char* code : {"3", "6"}) {
        for (const char* mode : {"", "TrueGray", "IR"}) {
            SCOPED_TRACE(std::string(mode) + code);
            const auto dark = test::ReadValues(Folder() / ("PixOff" + std::string(mode) + code + ".dat"));
            const auto white = test::ReadValues(Folder() / ("PixGan" + std::string(mode) + code + ".dat"));
            const std::size_t n = dark.size() / 3;
            for (std::size_t x = n / 4; x < 3 * n / 4; x += 97) {
                EXPECT_LT(dark[x], 40 * 256);
                EXPECT_GT(white[x], dark[x] + 80 * 256);
                if (*mode) {
                    EXPECT_EQ(dark[x], dark[n + x]);
                    EXPECT_EQ(white[x], white[2 * n + x]);
                }
            }
        }
    }
    // The sheet was fed back after the last pass.
    EXPECT_FALSE(mech_->feeder().PaperAtSensor());

    // A second calibration replaces every file under the same names.
    test::WriteValues(Folder() / "PixOff3.dat", {1, 2, 3});
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    EXPECT_THAT(Files(), expected);
}

// The port programming of the twelve passes, in order: the infrared light (0x32 bit 7, an output by
// 0x35 bit 7), gray mixing (0x60 bit 2), the resolution pin (0x33 bit 1) and 0x33 bit 4, each pin
// made an output (0x36) first. The chip initialisation between passes writes the ports too; a pass's
// own writes start where 0x35 bit 7 is set.
TEST_F(RX410CalibrationTest, PassesProgramThePortsInOrder) {
    Open();
    Sim().ClearTrace();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    std::vector<test::RegisterWrite> ports;
    for (const test::RegisterWrite& w : test::RegisterWrites(Trace())) {
        if (w.reg == 0x32 || w.reg == 0x33 || w.reg == 0x35 || w.reg == 0x36 || w.reg == 0x60) ports.push_back(w);
    }
    std::vector<std::string> passes;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].reg != 0x35 || !(ports[i].value & 0x80)) continue;
        std::string pass;
        int portWrites33 = 0;
        for (std::size_t j = i; j < ports.size() && portWrites33 < 2; ++j) {
            const test::RegisterWrite& w = ports[j];
            char text[24];
            switch (w.reg) {
                case 0x35: std::snprintf(text, sizeof text, "35.7=%d ", (w.value >> 7) & 1); break;
                case 0x32: std::snprintf(text, sizeof text, "IR=%d ", (w.value >> 7) & 1); break;
                case 0x60: std::snprintf(text, sizeof text, "mix=%d ", (w.value >> 2) & 1); break;
                case 0x36: std::snprintf(text, sizeof text, "36=%d%d ", (w.value >> 4) & 1, (w.value >> 1) & 1); break;
                default:
                    std::snprintf(text, sizeof text, "33=%d%d ", (w.value >> 4) & 1, (w.value >> 1) & 1);
                    ++portWrites33;
            }
            pass += text;
        }
        passes.push_back(pass);
    }
    // Per resolution: colour dark, colour white, gray dark, gray white, infrared dark, infrared white.
    const auto at = [](const char* r) {
        const std::string plain = std::string("35.7=1 IR=0 36=01 33=0") + r + " 36=11 33=0" + r + " ";
        const std::string gray = std::string("35.7=1 IR=0 mix=1 36=01 33=0") + r + " 36=11 33=0" + r + " ";
        const std::string infrared = std::string("35.7=1 IR=1 36=01 33=0") + r + " 36=11 33=0" + r + " ";
        return std::vector<std::string>{plain, plain, gray, gray, plain, infrared};
    };
    std::vector<std::string> expected = at("0");
    for (const std::string& p : at("1")) expected.push_back(p);
    EXPECT_EQ(passes, expected);
}

// Bit 1 of port 0x33 during a pass: 1 only above 300 dpi.
TEST_F(RX410CalibrationTest, ResolutionPinIsSetOnlyAbove300Dpi) {
    Open();
    struct Case {
        bool select600;
        int bit;
        int averaging;
        std::uint32_t pixels, lines;
    };
    for (const Case c : {Case{false, 0, 2, 1680, 480}, Case{true, 1, 1, 3360, 960}}) {
        SCOPED_TRACE(c.select600 ? "600 dpi" : "300 dpi");
        c.select600 ? Parts().params->Select600() : Parts().params->Select300();
        ASSERT_EQ(Parts().engine->PrepareDevice(), 1);
        const std::size_t from = Trace().size();
        ASSERT_EQ(Parts().engine->CalibrateColourWhite(), 1);
        // The pass's own writes of the pin follow its direction write (0x36 bit 1).
        std::vector<int> pins;
        bool direction = false;
        for (const test::RegisterWrite& w : test::RegisterWrites(Trace(), from)) {
            if (w.reg == 0x36 && (w.value & 0x02)) direction = true;
            if (w.reg == 0x33 && direction) pins.push_back((w.value >> 1) & 1);
        }
        EXPECT_THAT(pins, ElementsAre(c.bit, c.bit));
        const sim::ScanRecord& scan = mech_->LastScan();
        EXPECT_EQ(scan.channels, 3);
        EXPECT_EQ(scan.averaging, c.averaging);
        EXPECT_EQ(scan.pixels, c.pixels);
        EXPECT_EQ(scan.lines, c.lines);
        EXPECT_TRUE(scan.lamp);
    }
}

// Records the motor moves of the RX410 hardware control.
class MoveRecordingHardware : public CHardwareRX410 {
public:
    using CHardwareRX410::CHardwareRX410;
    int MoveMotor(int direction, int steps, int fast, float speed) override {
        moves.push_back(std::to_string(direction) + " " + std::to_string(steps) + " " + std::to_string(fast) + " " +
                        std::to_string(static_cast<int>(speed)));
        return CHardwareRX410::MoveMotor(direction, steps, fast, speed);
    }
    std::vector<std::string> moves;
};

TEST_F(RX410CalibrationTest, PassEndingDrivesOnlyASheetAtTheSensorBack) {
    for (int sheets : {1, 0}) {
        SCOPED_TRACE(sheets);
        ResetDriver();
        Sim().Reset();
        Sim().Activate();
        Open(sheets);
        // In the profile's hardware control's place while the pass runs.
        auto hardware = std::make_unique<MoveRecordingHardware>(Parts());
        CScanHardware* const real = Parts().hardware;
        Parts().hardware = hardware.get();
        Parts().params->Select300();
        ASSERT_EQ(Parts().engine->PrepareDevice(), 1);
        ASSERT_EQ(Parts().engine->CalibrateColourWhite(), 1);
        if (sheets == 1) {
            // The pass drew the sheet in past the sensor; the ending drove it back out.
            EXPECT_THAT(hardware->moves, ElementsAre("0 10000 0 600"));
            EXPECT_FALSE(mech_->feeder().PaperAtSensor());
        } else {
            EXPECT_TRUE(hardware->moves.empty());
        }
        EXPECT_FALSE(mech_->MotorRunning());
        Parts().hardware = real;
    }
}

TEST_F(RX410CalibrationTest, ClosedDeviceHandleReturnsAtOnce) {
    Open();
    TheChip().Channel().Close();
    Sim().ClearTrace();
    EXPECT_EQ(Parts().engine->Calibrate(), 0);
    EXPECT_TRUE(Trace().empty());
    EXPECT_TRUE(Files().empty());
}

// A data folder whose files cannot be created: "File Error", result 0, earlier files untouched.
TEST_F(RX410CalibrationTest, UnwritableDataFolderKeepsTheEarlierFiles) {
    Open(2);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    ASSERT_EQ(Contents().size(), 12u);

    fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // A privileged user writes into any folder: then the last file's place is taken by a folder, so
    // that the set fails only when it is put in place, after eleven files have moved in.
    const fs::path probe = Folder() / "probe";
    const bool privileged = std::ofstream(probe).good();
    if (privileged) {
        fs::remove(probe);
        fs::remove(Folder() / "PixGanIR6.dat");
        fs::create_directories(Folder() / "PixGanIR6.dat" / "inside");
    }
    const auto before = Contents();
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    EXPECT_THAT(boxes_, ElementsAre("Error: File Error"));
    fs::permissions(Folder(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
}

// A data folder so long that "PixOff3.dat" does not fit into 260 characters fails like a file that
// cannot be created.
TEST_F(RX410CalibrationTest, NamesTooLongForTheNameBufferFail) {
    const std::string suffix = "/vantro/scanner/RX410U/";
    std::string folder = dataFolder_.str() + "/";
    while (folder.size() + suffix.size() + std::string("PixOff3.dat").size() < 260) folder += "d";
    fs::create_directories(folder);
    setenv("NORVEX40_APPDATA", folder.c_str(), 1);  // restored by the data folder fixture
    Open();
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    EXPECT_THAT(boxes_, ElementsAre("Error: File Error"));
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
}

}  // namespace
}  // namespace n40
