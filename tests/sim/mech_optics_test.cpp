// The simulated optics: dark and white levels with the lamp off and on, the sensor's fixed gain and
// dark non-uniformity, temporal noise, infrared light, and the chip's shading and gamma correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim/mech_rig.h"

namespace n40::test {
namespace {

// A white sheet under the scan line: a rig with it drawn 0.4 inch in.
class MechOpticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.mech.feeder().Push(sim::Sheet::White(8.5, 11));
        rig_.Move(true, 240, true, 600);
        rig_.Wait(2'000'000);
    }
    // 600 dpi without averaging, over 8 inches of the sheet.
    static ScanPlan Full600() {
        ScanPlan s;
        s.dpi = 600;
        s.averaging = 1;
        s.startPixel = 120;
        s.pixels = 4800;
        s.lines = 40;
        s.lineTimeMs = 2.5;
        return s;
    }
    static double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
    static double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

    MechRig rig_;
};

TEST_F(MechOpticsTest, DarkAndWhiteLevelsShowTheSensorNonUniformity) {
    ScanPlan s = Full600();
    s.lamp = false;
    const std::vector<double> dark = ColumnMeans(rig_.Scan(s), 4800);
    EXPECT_GE(Min(dark), 3.0);
    EXPECT_LE(Max(dark), 22.0);
    EXPECT_GE(Max(dark) - Min(dark), 8.0) << "dark levels spread over at least 8 levels";

    s.lamp = true;
    const std::vector<std::uint8_t> data = rig_.Scan(s);
    const std::vector<double> white = ColumnMeans(data, 4800);
    const double centre = white[2400];
    EXPECT_GE(centre, 195.0);
    EXPECT_LE(centre, 240.0);
    EXPECT_LE(Max(white), 250.0);
    EXPECT_GE(Max(white) / Min(white), 1.2) << "the gain varies by at least +-10 % across the line";
    EXPECT_LT(white[10], centre) << "falls off towards the ends";
    EXPECT_LT(white[4790], centre);

    // Temporal noise of about one level in a column.
    double sum = 0, sq = 0;
    for (int l = 0; l < 40; ++l) {
        const double v = data[static_cast<std::size_t>(l) * 4800 + 1000];
        sum += v;
        sq += v * v;
    }
    const double sd = std::sqrt(sq / 40 - (sum / 40) * (sum / 40));
    EXPECT_GT(sd, 0.4);
    EXPECT_LT(sd, 2.0);

    // A higher front-end gain reads brighter, a higher offset raises the dark.
    s.gain = 240;
    EXPECT_GT(ColumnMeans(rig_.Scan(s), 4800)[2400], centre + 10);
    s.lamp = false;
    s.offset = 150;
    EXPECT_GT(ColumnMeans(rig_.Scan(s), 4800)[2400], dark[2400] + 6);
}

TEST_F(MechOpticsTest, InfraredLightLightsTheSheetWithTheLampOff) {
    ScanPlan s = Full600();
    s.lamp = false;
    s.infrared = true;
    const std::vector<double> ir = ColumnMeans(rig_.Scan(s), 4800);
    EXPECT_GT(ir[2400], 150.0);
    EXPECT_LT(ir[2400], 240.0);
}

// Calibrated like the driver, a white sheet comes out flat at the shading targets (220 and 230 in
// 8-bit units) although the uncorrected scan varies by more than 20 %.
TEST_F(MechOpticsTest, ShadingCorrectionFlattensTheSensorGain) {
    ScanPlan s;
    s.channels = 3;
    s.pixels = 2500;
    s.lines = 30;
    s.lineTimeMs = 2.1;
    CalibrateShading(rig_, s);

    s.startPixel = 120;
    s.pixels = 2400;
    s.shading = true;
    const std::vector<std::uint8_t> data = rig_.Scan(s);
    ASSERT_EQ(data.size(), 2400u * 3 * 30);
    for (std::size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const std::vector<double> m = ColumnMeans(data, 2400, c, 3);
        const double target = c == 2 ? 230.0 : 220.0;
        EXPECT_NEAR(Min(m), target, 2.0);
        EXPECT_NEAR(Max(m), target, 2.0);
    }

    // Gamma tables on top: an inverting table turns 220 into 35.
    for (std::uint32_t c = 0; c < 3; ++c) {
        std::vector<std::uint16_t> table(256);
        for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((255 - i) * 256);
        rig_.Upload(0x01000000 + c * 0x200, table);
    }
    s.gamma = true;
    const std::vector<double> inverted = ColumnMeans(rig_.Scan(s), 2400, 0, 3);
    EXPECT_NEAR(Min(inverted), 35.0, 2.0);
    EXPECT_NEAR(Max(inverted), 35.0, 2.0);
}

}  // namespace
}  // namespace n40::test
