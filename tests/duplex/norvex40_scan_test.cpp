// The Norvex40 through the exports: two-sided only; after calibration a white sheet is flat on both
// sides and both sides of a sheet with different front and back come out upright, unmirrored, to
// scale and in their own buffers.
#include <cstdio>

#include "duplex/duplex_fixture.h"

namespace n40 {
namespace {

constexpr double kWhiteLevel = 56320.0 / 65536.0;

class Norvex40ScanTest : public test::DuplexFixture {
protected:
    void SetUp() override {
        DuplexFixture::SetUp();
        AddDuplexScanner(sim::Family::kNorvex40);
        lineArtAsGray_ = true;
        ASSERT_EQ(IO_HasScanner("Norvex40"), 1);
    }
    // A card-sized sheet: the Norvex40 scans 2.4 inches across at 600 dpi.
    static sim::Sheet Front() { return sim::Sheet::Chart(3.5, 2.0); }
};

TEST_F(Norvex40ScanTest, CalibrationMakesBothSidesFlatAndTheChartTrue) {
    Load(sim::Sheet::White(3.5, 8.0));
    ASSERT_EQ(IO_IsCalibrationNeeded(), 1);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);

    const sim::Sheet sheet = sim::Sheet::TwoSided(Front(), test::BackImage(3.5, 2.0));
    for (int resolution : {300, 600}) {
        Load(sim::Sheet::White(3.5, 2.0));
        const test::DuplexScan white = Scan(test::HostRequest(1, resolution, 200, 150), true);
        ASSERT_EQ(white.result, 1);
        Load(sheet);
        const test::DuplexScan chart = Scan(test::HostRequest(1, resolution, 200, 150), true);
        ASSERT_EQ(chart.result, 1);
        const auto wf = test::Compare(white.front, sim::Sheet::White(3.5, 2.0),
                                      test::PlaceOf(white.record, 3.5, true, white.front.width, false), kWhiteLevel);
        const auto wb = test::Compare(white.back, sim::Sheet::White(3.5, 2.0),
                                      test::PlaceOf(white.record, 3.5, false, white.back.width, false), kWhiteLevel);
        const auto cf = test::Compare(chart.front, sheet, test::PlaceOf(chart.record, 3.5, true, chart.front.width, false),
                                      kWhiteLevel);
        const auto cb = test::Compare(chart.back, sheet.Back(),
                                      test::PlaceOf(chart.record, 3.5, false, chart.back.width, false), kWhiteLevel);
        std::printf("Norvex40 %d dpi gray: white worst column front %.2f back %.2f; chart PSNR front %.2f back %.2f dB\n",
                    resolution, wf.worstColumn, wb.worstColumn, cf.psnr, cb.psnr);
        EXPECT_LE(wf.worstColumn, 2.0);
        EXPECT_LE(wb.worstColumn, 2.0);
        EXPECT_GE(cf.psnr, 30.0);
        EXPECT_GE(cb.psnr, 30.0);
    }
}

}  // namespace
}  // namespace n40
