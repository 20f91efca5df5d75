// The Norvex40 through the exports: two-sided only; after calibration a white sheet is flat on both
// sides and both sides of a sheet with different front and back come out upright, unmirrored, to
// scale and in their own buffers.
#include <cstdio>

#include "chip/register_map.h"
#include "duplex/duplex_fixture.h"
#include "support/register_writes.h"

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

// This board scans both sides or nothing: a page whose parameters were selected with the dual-scan
// flag, then set up with the flag cleared, gets all the programming up to the scan's start bits,
// and then neither the scan nor the motor starts and the side registers are not written.
TEST_F(Norvex40ScanTest, APageSetUpWithoutTheDualScanFlagProgramsAllButTheStart) {
    Load(Front());
    PageRequest r = test::HostRequest(1, 300, 200, 150);
    int w = 0, h = 0;
    IO_SetDualScan(1);
    ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
    ASSERT_EQ(IO_StartScan(), 1);
    IO_SetDualScan(0);
    Sim().ClearTrace();
    EXPECT_EQ(IO_StartScanPage(&r, &w, &h), 0);
    bool started = false, motorStarted = false, sideRegisters = false;
    for (const test::RegisterWrite& write : test::RegisterWrites(Trace())) {
        if (write.reg == 0x01 && (write.value & 1)) started = true;
        if (write.reg == kRegMotorStart) motorStarted = true;
        // The two-sided set: the second sensor (0x1E bit 0) and 0x1B bit 7.
        if ((write.reg == 0x1E && (write.value & 0x01)) || (write.reg == 0x1B && (write.value & 0x80))) {
            sideRegisters = true;
        }
    }
    EXPECT_FALSE(started) << "the scan started";
    EXPECT_FALSE(motorStarted) << "the motor started";
    EXPECT_FALSE(mech_->MotorRunning());
    EXPECT_FALSE(sideRegisters) << "the side registers come after the check";
    // Done: the set-up record (its line count), the lamp, the auxiliary output and the page-active pin.
    const sim::ChipState& chip = model_->chip();
    EXPECT_NE(chip.Reg(kLampOn.reg) & (1u << kLampOn.shift), 0u) << "the lamp";
    EXPECT_NE(chip.Reg(0x3A) & 0x04, 0) << "the auxiliary output";
    EXPECT_NE(chip.Reg(0x34) & 0x80, 0) << "the page-active pin an output";
    EXPECT_NE(chip.Reg(0x31) & 0x80, 0) << "the page-active pin high";
    EXPECT_EQ(chip.Reg(0x3A) & 0x01, 0);
}

}  // namespace
}  // namespace n40
