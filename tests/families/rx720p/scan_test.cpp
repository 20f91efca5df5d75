// The RX720P through the exports, one and two sides: after calibration a white sheet is flat on both
// sides and the chart true; the merged calibration file marks the calibration.
#include <cstdio>
#include <filesystem>

#include "duplex/duplex_fixture.h"

namespace n40 {
namespace {

// 56320 of 65536 is 0.859375 of full scale, which is 220 on a 256-step scale. Every comparison
// below takes it as the level of white.
constexpr double kWhiteLevel = 56320.0 / 65536.0;

class RX720PScanTest : public test::DuplexFixture {
protected:
    // The base set-up runs before the scanner is added. A failed assertion here ends the set-up
    // and keeps the test body from running.
    void SetUp() override {
        DuplexFixture::SetUp();
        AddDuplexScanner(sim::Family::kRX720P);
        ASSERT_EQ(IO_HasScanner("RX720P"), 1);
    }
};

TEST_F(RX720PScanTest, CalibrationMakesBothSidesFlatAndTheChartTrue) {
    Load(sim::Sheet::White(8.5, 11.0));
    // Checked before calibrating, so that the 0 expected afterwards can only come from the
    // calibration itself.
    ASSERT_EQ(IO_IsCalibrationNeeded(), 1);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u) << "only the merged file stays";
    // 56 bytes per shading value count at each resolution: 24 for the one-sided sections, 8 for
    // two-sided gray and 24 for two-sided colour. That gives 56 * 7880 = 441280 bytes.
    EXPECT_EQ(files.begin()->second, 56u * (2628 + 5252));
    EXPECT_EQ(files.begin()->first, "5341_SIM0000001.dat");

    const sim::Sheet sheet = sim::Sheet::TwoSided(sim::Sheet::Chart(8.5, 4.0), test::BackImage(8.5, 4.0));
    // One calibration serves all four combinations of sides and resolution; nothing recalibrates
    // between them.
    for (bool twoSided : {false, true}) {
        for (int resolution : {300, 600}) {
            Load(sim::Sheet::White(8.5, 4.0));
            const test::DuplexScan white = Scan(test::HostRequest(1, resolution, 800, 150), twoSided);
            ASSERT_EQ(white.result, 1);
            Load(sheet);
            const test::DuplexScan chart = Scan(test::HostRequest(1, resolution, 800, 150), twoSided);
            ASSERT_EQ(chart.result, 1);
            // The third argument of PlaceOf is true for the front and false for the back.
            const auto wf = test::Compare(white.front, sim::Sheet::White(8.5, 4.0),
                                          test::PlaceOf(white.record, 8.5, true, white.front.width, false), kWhiteLevel);
            const auto cf = test::Compare(chart.front, sheet, test::PlaceOf(chart.record, 8.5, true, chart.front.width, false),
                                          kWhiteLevel);
            std::printf("RX720P %s %d dpi gray front: white worst column %.2f, chart PSNR %.2f dB\n",
                        twoSided ? "two-sided" : "one-sided", resolution, wf.worstColumn, cf.psnr);
            EXPECT_LE(wf.worstColumn, 2.0);
            // 30 dB allows an RMS error of about 3.2 % of the peak value.
            EXPECT_GE(cf.psnr, 30.0);
            // A one-sided scan has no back to compare, so only the two-sided rounds go on.
            if (!twoSided) continue;
            const auto wb = test::Compare(white.back, sim::Sheet::White(8.5, 4.0),
                                          test::PlaceOf(white.record, 8.5, false, white.back.width, false), kWhiteLevel);
            // The back is held against the sheet's own back image, not the chart, so swapped sides
            // would not match.
            const auto cb = test::Compare(chart.back, sheet.Back(),
                                          test::PlaceOf(chart.record, 8.5, false, chart.back.width, false), kWhiteLevel);
            std::printf("RX720P two-sided %d dpi gray back: white worst column %.2f, chart PSNR %.2f dB\n", resolution,
                        wb.worstColumn, cb.psnr);
            EXPECT_LE(wb.worstColumn, 2.0);
            EXPECT_GE(cb.psnr, 30.0);
        }
    }
}

}  // namespace
}  // namespace n40
