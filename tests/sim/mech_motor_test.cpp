// The simulated motor and paper path: microstep timing from the uploaded slope, status bit 0, the
// paper sensor as a sheet passes, sheets leaving at both ends, and the RX410 feed sequences.
#include <gtest/gtest.h>

#include "sim/mech_rig.h"

namespace n40::test {
namespace {

using sim::mechgeom::kPaperSensorInch;
using sim::mechgeom::kScanLineInch;

constexpr std::uint8_t kRunning = 0x01;
constexpr std::uint8_t kNoPaper = 0x08;

// Time of `steps` microsteps through `table` (entries in pixel periods x multiplier), last held.
double MoveUs(const std::vector<std::uint16_t>& table, std::uint64_t steps, int multiplier) {
    double us = 0;
    for (std::uint64_t i = 0; i < steps; ++i) us += table[std::min<std::size_t>(i, table.size() - 1)] * multiplier * MechRig::kPixelUs;
    return us;
}

TEST(MechMotorTest, MicrostepsFollowTheSlopeAndTimeMultiplier) {
    struct Case {
        int multiplier;
        std::uint8_t code;
        std::uint8_t stepTypes;  // scanning slope code in bits 0-2
        int microstepsPerPulse;
    };
    for (const Case c : {Case{1, 0, 0x01, 2}, Case{4, 2, 0x02, 4}, Case{1, 0, 0x00, 1}}) {
        SCOPED_TRACE(c.multiplier * 10 + c.microstepsPerPulse);
        MechRig rig;
        const std::vector<std::uint16_t> table{3000, 2000, 1200, 1000};
        rig.Upload(0x10000000, table);
        rig.WriteN(0xA4, 4, 2);
        rig.Write(0xA0, c.stepTypes);
        rig.Write(0x1C, c.code);
        rig.WriteN(0x3D, 100, 3);
        rig.Write(0x02, 0x10);
        rig.Write(0x0F, 0xFF);
        const auto total = static_cast<std::uint64_t>(MoveUs(table, 100, c.multiplier));
        EXPECT_TRUE(rig.Status() & kRunning);
        // After the first three table entries exactly three microsteps are done.
        rig.Wait(static_cast<std::uint64_t>(MoveUs(table, 3, c.multiplier)) + 1);
        EXPECT_DOUBLE_EQ(rig.mech.MotorPulses(), 3.0 / c.microstepsPerPulse);
        rig.now = total - 1;
        EXPECT_TRUE(rig.Status() & kRunning);
        rig.now = total + 1;
        EXPECT_FALSE(rig.Status() & kRunning);
        EXPECT_DOUBLE_EQ(rig.mech.MotorPulses(), 100.0 / c.microstepsPerPulse);
    }
}

TEST(MechMotorTest, FastBitUsesTheFastSlopeAndDisablingStops) {
    MechRig rig;
    rig.Upload(0x10000000, {60000});  // scanning slope: very slow
    rig.WriteN(0xA4, 1, 2);
    rig.Upload(0x1000C000, {1000});
    rig.WriteN(0xAE, 1, 2);
    rig.Write(0xA0, 0x09);
    rig.WriteN(0x3D, 1000, 3);
    rig.Write(0x02, 0x18);  // enable, fast
    rig.Write(0x0F, 0xFF);
    rig.Wait(static_cast<std::uint64_t>(10 * 1000 * MechRig::kPixelUs) + 1);
    EXPECT_DOUBLE_EQ(rig.mech.MotorPulses(), 5.0);
    rig.StopMotor();
    EXPECT_FALSE(rig.Status() & kRunning);
    rig.Wait(1'000'000);
    EXPECT_DOUBLE_EQ(rig.mech.MotorPulses(), 5.0);
    // Starting with the motor disabled does nothing.
    rig.Write(0x0F, 0xFF);
    EXPECT_FALSE(rig.Status() & kRunning);
}

TEST(MechMotorTest, PaperSensorAndSheetsLeavingAtBothEnds) {
    MechRig rig;
    rig.mech.feeder().Push(sim::Sheet::White(4, 1.0));
    rig.mech.feeder().Push(sim::Sheet::Chart(4, 2.0));
    EXPECT_TRUE(rig.Status() & kNoPaper) << "a sheet in the feeder rests before the sensor";

    // Forward: the sensor sees paper once the leading edge reaches it.
    rig.Move(true, 100000, true, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return !(s & kNoPaper); }, 1'000'000));
    EXPECT_NEAR(rig.mech.feeder().LeadingEdge(), kPaperSensorInch, 0.01);
    // ... and until the trailing edge has passed it (1 inch later).
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return s & kNoPaper; }, 5'000'000));
    EXPECT_NEAR(rig.mech.feeder().LeadingEdge(), kPaperSensorInch + 1.0, 0.01);
    // Past the exit the sheet is gone; the next one waits at the entry, not drawn in by this move.
    rig.Wait(2'000'000);
    ASSERT_EQ(rig.mech.feeder().Ejected().size(), 1u);
    EXPECT_EQ(rig.mech.feeder().Ejected()[0].kind(), sim::Sheet::Kind::kWhite);
    EXPECT_EQ(rig.mech.feeder().Current()->kind(), sim::Sheet::Kind::kChart);
    EXPECT_EQ(rig.mech.feeder().LeadingEdge(), 0.0);
    rig.StopMotor();

    // A new forward move draws the second sheet in; backward drives it back into the feeder.
    rig.Move(true, 300, true, 600);  // 150 pulses = 0.5 in
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return !(s & kRunning); }, 2'000'000));
    EXPECT_NEAR(rig.mech.feeder().LeadingEdge(), 0.5, 1e-9);
    EXPECT_FALSE(rig.Status() & kNoPaper);
    rig.Move(false, 100000, false, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return s & kNoPaper; }, 2'000'000));
    rig.Wait(2'000'000);
    EXPECT_EQ(rig.mech.feeder().LeadingEdge(), 0.0);
    EXPECT_EQ(rig.mech.feeder().Count(), 1u);
    EXPECT_TRUE(rig.Status() & kNoPaper);
    rig.StopMotor();
    rig.Move(true, 300, true, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return !(s & kRunning); }, 2'000'000));
    EXPECT_NEAR(rig.mech.feeder().LeadingEdge(), 0.5, 1e-9) << "ready again after being driven out";
}

// The RX410 sequences: the 30-line infrared feed-in scan brings the sheet to the sensor, a page scan
// from start line 0 images it from about its leading edge, FeedBack returns it behind the sensor and
// FeedPage ejects it.
TEST(MechMotorTest, Rx410FeedInScanPageScanFeedBackAndEject) {
    MechRig rig;
    rig.mech.feeder().Push(sim::Sheet::Chart());
    ScanPlan feedIn;
    feedIn.pixels = 1500;
    feedIn.lines = 30;
    feedIn.lamp = false;
    feedIn.infrared = true;
    rig.Scan(feedIn);
    EXPECT_FALSE(rig.Status() & kNoPaper);
    EXPECT_TRUE(rig.Status() & 0x10) << "scan finished";

    ScanPlan page;
    page.pixels = 1600;
    page.lines = 100;
    page.channels = 3;
    page.lineTimeMs = 2.1;
    rig.Scan(page);
    const sim::ScanRecord& r = rig.mech.LastScan();
    EXPECT_GT(r.firstLineY, 0.0);
    EXPECT_LT(r.firstLineY, 0.05);
    EXPECT_NEAR(r.linePitchY, 1.0 / 300, 1e-5);
    EXPECT_EQ(r.averaging, 2);
    EXPECT_NEAR(rig.mech.feeder().LeadingEdge(), kScanLineInch + r.firstLineY + 100 * r.linePitchY, 0.01);

    // FeedBack: backward until the sensor clears, the motor then stopped.
    rig.Move(false, 10000, false, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return s & kNoPaper; }, 10'000'000));
    rig.StopMotor();
    EXPECT_LT(rig.mech.feeder().LeadingEdge(), kPaperSensorInch);
    EXPECT_GT(rig.mech.feeder().LeadingEdge(), 0.0);

    // FeedPage: forward until no paper, then on a little; the sheet leaves at the exit.
    rig.Move(true, 100000, true, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return !(s & kNoPaper); }, 1'000'000));
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return s & kNoPaper; }, 30'000'000));
    rig.Wait(700'000);
    rig.StopMotor();
    EXPECT_EQ(rig.mech.feeder().Count(), 0u);
    EXPECT_EQ(rig.mech.feeder().Ejected().size(), 1u);
}

}  // namespace
}  // namespace n40::test
