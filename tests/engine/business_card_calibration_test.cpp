// Calibration of "Business Card" against the simulated scanner: two gray references at 600 dpi.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/calibration_fixture.h"
#include "engine/scan_engine.h"
#include "params/scan_params.h"
#include "session/slots.h"
#include "usb/usb_channel.h"

namespace n40 {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr std::uintmax_t kN600 = 1536;

class BusinessCardCalibrationTest : public test::CalibrationFixture {};

TEST_F(BusinessCardCalibrationTest, WritesTheTwoGrayReferencesOf6NBytes) {
    sim::ScanMechanics& mech = AddMechanicalScanner(sim::Family::kBusinessCard, 1);
    ASSERT_EQ(IO_HasScanner("Business Card"), 1);
    const double edge = mech.feeder().LeadingEdge();
    Sim().ClearTrace();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    EXPECT_THAT(Files(), UnorderedElementsAre(Pair("PixOffTrueGray6.dat", 6 * kN600),
                                              Pair("PixGanTrueGray6.dat", 6 * kN600)));
    EXPECT_TRUE(boxes_.empty());
    // The line count is the skip count + 720 for both passes; the selection stays on 600 dpi.
    EXPECT_EQ(g_slots.params->GetCalibrationLines(), g_slots.params->GetStartLine() + 720);
    EXPECT_EQ(g_slots.params->GetResolution(), 600);
    // The white pass: one gray channel (channel 1) of 1536 pixels, no averaging, lamp on.
    const sim::ScanRecord& scan = mech.LastScan();
    EXPECT_EQ(scan.lines, 800u);
    EXPECT_EQ(scan.pixels, kN600);
    EXPECT_EQ(scan.channels, 1);
    EXPECT_EQ(scan.channel, 1);
    EXPECT_EQ(scan.averaging, 1);
    EXPECT_TRUE(scan.lamp);

    const auto dark = test::ReadValues(Folder() / "PixOffTrueGray6.dat");
    const auto white = test::ReadValues(Folder() / "PixGanTrueGray6.dat");
    for (std::size_t x = 0; x < kN600; x += 101) {
        SCOPED_TRACE(x);
        EXPECT_EQ(dark[x], dark[kN600 + x]);
        EXPECT_EQ(white[x], white[2 * kN600 + x]);
        EXPECT_LT(dark[x], white[x]);
    }
    // Nothing fed the sheet back: it went on forwards with the scans.
    EXPECT_GE(mech.feeder().LeadingEdge(), edge);

    // This model never writes "PixOff3.dat": its calibration-needed test looks for its own dark reference.
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    std::filesystem::remove(Folder() / "PixOffTrueGray6.dat");
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
}

TEST_F(BusinessCardCalibrationTest, ClosedDeviceHandleReturnsAtOnce) {
    AddMechanicalScanner(sim::Family::kBusinessCard, 1);
    ASSERT_EQ(IO_HasScanner("Business Card"), 1);
    UsbCloseDevice();
    Sim().ClearTrace();
    EXPECT_EQ(g_slots.engine->Calibrate(), 0);
    EXPECT_TRUE(Trace().empty());
}

}  // namespace
}  // namespace n40
