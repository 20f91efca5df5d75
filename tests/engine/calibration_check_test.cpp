// Calibration that can be trusted, on every model, through the exports against the simulator: what
// is not the white calibration sheet under a working lamp (an empty feeder, the test chart, a lamp
// that no longer lights or has lost most of its light, a sheet pulled out during the passes) fails
// with its reason, and so does a host's abort; each leaves the earlier calibration (the reference
// files, the merged file, the RX640's flash) byte for byte as it was, and the next good calibration
// still works.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/calibration_fixture.h"
#include "sim/serial_flash.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

struct Model {
    const char* name;
    sim::Family family;
};
void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

constexpr Model kModels[] = {
    {"RX410U", sim::Family::kRX410},     {"Business Card", sim::Family::kBusinessCard},
    {"RX640", sim::Family::kRX640},      {"RX720P", sim::Family::kRX720P},
    {"Norvex40", sim::Family::kNorvex40}, {"PageRider e3300", sim::Family::kPageRider},
};

std::string LastErrorText() {
    char text[512];
    IO_LastErrorText(text, sizeof text);
    return text;
}

class CalibrationCheckTest : public test::CalibrationFixture, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override {
        test::CalibrationFixture::SetUp();
        sim::ScannerModel& model = AddScanner(0, GetParam().family);
        model.SetSerial("CAL-0001");  // names the merged calibration file
        mech_ = &sim::InstallScanMechanics(model);
        ASSERT_EQ(IO_HasScanner(GetParam().name), 1);
    }

    // The earlier calibration: a good one on the white sheet, its request count, and what it left.
    void CalibrateOnWhite() {
        LoadSheet(sim::Sheet::White());
        Sim().ClearTrace();
        ASSERT_EQ(IO_CalibrateScanner(0), 1) << LastErrorText();
        EXPECT_EQ(LastErrorText(), "");
        EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
        goodRequests_ = Sim().RequestCount();
        earlier_ = Calibration();
        mech_->feeder().Clear();
    }

    void LoadSheet(const sim::Sheet& sheet) {
        mech_->feeder().Clear();
        mech_->feeder().Push(sheet);
    }

    // Every file under the data folder, and the flash of a board that has one.
    std::map<std::string, std::vector<std::uint8_t>> Calibration() const {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto& e : fs::recursive_directory_iterator(dataFolder_.path())) {
            if (e.is_regular_file()) files[e.path().string()] = test::ReadFileBytes(e.path());
        }
        if (sim::SerialFlash* flash = Sim().Scanner(0)->Flash()) {
            files["(flash)"].assign(flash->Contents().begin(), flash->Contents().end());
        }
        return files;
    }

    // A refused calibration: 0, a reason that says `why`, no message box, the earlier set unchanged.
    void ExpectRefused(const std::string& why) {
        Sim().ClearTrace();
        EXPECT_EQ(IO_CalibrateScanner(0), 0);
        const std::string reason = LastErrorText();
        EXPECT_NE(reason.find(why), std::string::npos) << reason;
        EXPECT_TRUE(boxes_.empty());
        EXPECT_TRUE(Calibration() == earlier_) << "the earlier calibration changed";
        EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    }

    sim::ScanMechanics* mech_ = nullptr;
    std::size_t goodRequests_ = 0;
    std::map<std::string, std::vector<std::uint8_t>> earlier_;
};

TEST_P(CalibrationCheckTest, WhatIsNotTheWhiteSheetAndAnAbortFailWithTheirReasonAndKeepTheEarlierCalibration) {
    CalibrateOnWhite();

    {
        SCOPED_TRACE("an empty feeder");
        ExpectRefused("no calibration sheet");
    }
    {
        SCOPED_TRACE("the test chart");
        LoadSheet(sim::Sheet::Chart());
        ExpectRefused("that is not the white calibration sheet");
    }
    for (const double lamp : {0.0, 0.3}) {
        SCOPED_TRACE("a lamp giving " + std::to_string(lamp) + " of its light");
        LoadSheet(sim::Sheet::White());
        mech_->SetLampBrightness(lamp);
        ExpectRefused("too dark for the white calibration sheet");
        mech_->SetLampBrightness(1.0);
    }
    {
        // Somebody takes the sheet out halfway through the calibration.
        SCOPED_TRACE("the sheet pulled out during the passes");
        LoadSheet(sim::Sheet::White());
        Sim().AtRequest(goodRequests_ / 2, [this] { mech_->feeder().Clear(); });
        ExpectRefused("the calibration sheet was lost: the paper sensor no longer saw it after the");
    }
    {
        // A host's abort while a tenth of the calibration has run: the pass in progress ends, the
        // passes after it do not run.
        SCOPED_TRACE("IO_AbortScan during the passes");
        LoadSheet(sim::Sheet::White());
        Sim().AtRequest(goodRequests_ / 10, [] { IO_AbortScan(); });
        ExpectRefused("stopped before the next pass, as asked");
        EXPECT_LT(Sim().RequestCount(), goodRequests_ / 2) << "the calibration ran on after the abort";
    }
    {
        // The abort was for that calibration only.
        SCOPED_TRACE("a second good calibration");
        LoadSheet(sim::Sheet::White());
        EXPECT_EQ(IO_CalibrateScanner(0), 1) << LastErrorText();
        EXPECT_EQ(LastErrorText(), "");
        EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, CalibrationCheckTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) {
                             std::string name = info.param.name;
                             std::erase(name, ' ');
                             return name;
                         });

}  // namespace
}  // namespace n40
