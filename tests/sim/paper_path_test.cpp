// The boards' own paper paths: where each family's scan line lies behind the entry rollers, and the
// RX640's entry slot with the person who takes returned sheets out of it and pushes the next one in.
#include <gtest/gtest.h>

#include <string>

#include "sim/mech_rig.h"

namespace n40::test {
namespace {

constexpr std::uint8_t kRunning = 0x01;
constexpr std::uint8_t kNoPaper = 0x08;

// The same scan from the sheet at rest images, as its first line, the sheet where the feed and the
// run-up have brought it, less the scan line's distance from the rollers: the PageRider's line lies
// 0.25 in behind them, every other board's 0.15 in.
TEST(PaperPathTest, EachBoardImagesItsSheetFromItsOwnScanLine) {
    const auto firstLine = [](sim::Family family) {
        MechRig rig(family);
        rig.mech.feeder().Push(sim::Sheet::Chart());
        ScanPlan plan;
        plan.feedSteps = 60;
        rig.Scan(plan);
        return rig.mech.LastScan().firstLineY;
    };
    const double rx410 = firstLine(sim::Family::kRX410);
    EXPECT_NEAR(firstLine(sim::Family::kPageRider), rx410 - 0.10, 1e-9);
    for (const sim::Family family : {sim::Family::kBusinessCard, sim::Family::kRX640, sim::Family::kRX720P,
                                     sim::Family::kNorvex40}) {
        EXPECT_NEAR(firstLine(family), rx410, 1e-9) << sim::FamilyName(family);
    }
}

// The RX640 has no feeder: a sheet pushed in against the rollers covers its paper sensor; driven back
// past the nip it lies in the slot's mouth, out of the sensor's sight. The person takes it out 10 s
// later and pushes the next sheet in; a sheet the scanner never drew in is left where it is.
TEST(PaperPathTest, TheRx640PersonTakesAReturnedSheetAndPushesTheNextIn) {
    MechRig rig(sim::Family::kRX640);
    sim::Feeder& feeder = rig.mech.feeder();
    feeder.Push(sim::Sheet::White(4, 2));
    feeder.Push(sim::Sheet::Chart(4, 2));
    EXPECT_FALSE(rig.Status() & kNoPaper) << "the sheet pushed in covers the sensor";

    // Turning back before the sheet was drawn in pushes it into the mouth, where it stays.
    rig.Move(false, 100000, false, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return s & kNoPaper; }, 1'000'000));
    rig.StopMotor();
    EXPECT_TRUE(feeder.InMouth());
    EXPECT_FALSE(feeder.Returned());
    rig.Wait(60'000'000);
    EXPECT_EQ(feeder.Current()->kind(), sim::Sheet::Kind::kWhite) << "the person leaves a sheet never drawn in";

    // A forward move takes it from the nip; driven back out it is a returned sheet.
    rig.Move(true, 300, true, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return !(s & kRunning); }, 2'000'000));
    EXPECT_NEAR(feeder.LeadingEdge(), 0.5, 1e-9);
    rig.Move(false, 100000, false, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return s & kNoPaper; }, 2'000'000));
    rig.StopMotor();
    EXPECT_TRUE(feeder.Returned());
    EXPECT_EQ(feeder.Current()->kind(), sim::Sheet::Kind::kWhite);

    // 10 s after it came to rest it is gone, and the next sheet covers the sensor.
    rig.Wait(9'900'000);
    EXPECT_TRUE(rig.Status() & kNoPaper);
    rig.Wait(200'000);
    EXPECT_FALSE(rig.Status() & kNoPaper);
    ASSERT_EQ(feeder.Taken().size(), 1u);
    EXPECT_EQ(feeder.Taken()[0].kind(), sim::Sheet::Kind::kWhite);
    EXPECT_EQ(feeder.Current()->kind(), sim::Sheet::Kind::kChart);
    EXPECT_EQ(feeder.LeadingEdge(), 0.0);

    // Told to leave returned sheets, the person never takes one.
    rig.mech.SetKeepReturnedSheets(true);
    rig.Move(true, 300, true, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return !(s & kRunning); }, 2'000'000));
    rig.Move(false, 100000, false, 600);
    EXPECT_TRUE(rig.PollUntil([](std::uint8_t s) { return s & kNoPaper; }, 2'000'000));
    rig.StopMotor();
    rig.Wait(60'000'000);
    EXPECT_TRUE(feeder.Returned());
    EXPECT_EQ(feeder.Taken().size(), 1u);
}

// A sheet's back is told from its front by the mark's second square; sized sheets take W x H inches.
TEST(PaperPathTest, SizedSheetsAndTheChartsBack) {
    MechRig rig(sim::Family::kRX640);
    std::string error;
    ASSERT_TRUE(sim::ConfigureMechanicsItem(rig.model, "sheets", "chart-2.13x3.37|back-2.13x3.37,white-5x7", &error))
        << error;
    const sim::Feeder& feeder = rig.mech.feeder();
    ASSERT_EQ(feeder.Count(), 2u);
    const sim::Sheet& card = *feeder.Current();
    EXPECT_DOUBLE_EQ(card.width(), 2.13);
    EXPECT_DOUBLE_EQ(card.length(), 3.37);
    ASSERT_TRUE(card.HasBack());
    const sim::ChartLayout L = sim::ChartLayoutFor(2.13, 3.37);
    // Below the mark's square (0.12 to 0.24 in below its corner) the back has a second one.
    const double x = L.markLeft + 0.18;
    const double y = L.markTop + 0.36;
    const sim::RgbImage front = sim::RenderSheetRegion(card, x, 0.01, 1, y, 0.01, 1);
    const sim::RgbImage back = sim::RenderSheetRegion(card.Back(), x, 0.01, 1, y, 0.01, 1);
    EXPECT_GT(front.At(0, 0, 1), 200);
    EXPECT_LT(back.At(0, 0, 1), 20);
    EXPECT_FALSE(sim::ConfigureMechanicsItem(rig.model, "sheets", "chart-0.5x3", &error));
    EXPECT_NE(error.find("1 to 20 wide"), std::string::npos) << error;
}

}  // namespace
}  // namespace n40::test
