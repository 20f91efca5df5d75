// A scan of the test chart through IO_ScanImage against the simulated RX640, in colour, gray, line
// art and infrared at 300 and 600 dpi, has the chart's geometry: the window's size at the requested resolution,
// one output pixel per 1/resolution inch across and down, the window's first pixel where the 600-dpi
// set's start pixel puts it, and the chart's sharp edges (the orientation mark and the patches)
// within one output pixel of where they lie in the ideal rendering: right way up and not mirrored.
// No calibration is done: positions of edges are compared, never levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "norvex40.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "support/edge.h"
#include "support/image_file.h"

namespace n40 {
namespace {

constexpr double kSheetWidth = 4.25;
constexpr double kSheetLength = 5.5;
constexpr int kWindowRight = 350;
constexpr int kWindowBottom = 340;
constexpr int kExtraPaper = 18;  // IO_ScanImage reads 0.18 inch more and drops it at the top
// The page's first sensor pixel: the 600-dpi set's start pixel 72 (pages use the 600 set at 300 dpi
// too); the sheet lies against the guide 0.12 in from sensor pixel 0. Without averaging, output pixel c
// is sensor pixel 72 + c * 600 / resolution alone, centred half a sensor pixel in.
constexpr double kWindowLeftInch = 72.0 / 600 - 0.12;
constexpr double kFirstColumnCentre = 72.5 / 600 - 0.12;  // 0.000833 in, at 300 and 600 dpi
constexpr double kMarkArm = 0.8;
constexpr double kMarkBar = 0.1;

// Down: the sheet rests with its leading edge 0.15 in before the scan line; the start line 4 (2 motor
// steps) is shorter than the scanning slope's run-up, so the feed is 0 steps and the first line follows
// the run-up alone, two slope entries a motor step of 1/300 in. The line time is 1.5 ms in every mode:
// 4499 pixel periods of 1/3 us, so the final speed is 10^6 x 3 / (4499 x 600 / resolution x channels)
// pulses a second, and the slope holds the short list's speeds below it, the target, padded to 4:
//   colour 300: 222.3 pps, 12 speeds + 1 -> 16 entries; colour 600: 111.1 pps, 6 + 1 -> 8;
//   one channel 300: 666.8 pps, 40 + 1 -> 44;           one channel 600: 333.4 pps, 20 + 1 -> 24.
// The file drops its first 0.18 in, so its row 0 is centred at 0.18 - 0.15 + entries / 600 in.
struct Mode {
    const char* name;
    int imageType;
    int resolution;
    int runUpEntries;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

struct Feature {
    const char* name;
    bool alongRow;  // the edge lies across x (found along a row)
    double edge, at;
    bool falling;
};

class RX640ScanGeometryTest : public test::DriverFixture, public testing::WithParamInterface<Mode> {};

TEST_P(RX640ScanGeometryTest, ChartIsUprightToScaleAndWhereThePageGeometryPutsIt) {
    const Mode m = GetParam();
    sim::ScannerModel& model = AddScanner(0, sim::Family::kRX640);
    sim::ScanMechanics& mech = sim::InstallScanMechanics(model);
    const sim::Sheet chart = sim::Sheet::Chart(kSheetWidth, kSheetLength);
    mech.feeder().Push(chart);
    ASSERT_EQ(IO_HasScanner("RX640"), 1);

    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(m.imageType);
    r.resolution = static_cast<std::int16_t>(m.resolution);
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.threshold = 128;
    r.monoChannel = 2;
    r.bottom = kWindowBottom;
    r.right = kWindowRight;
    const std::filesystem::path path = dataFolder_.path() / "chart.bmp";
    int w = 0, h = 0;
    ASSERT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
    test::ImageFile file;
    std::string error;
    ASSERT_TRUE(test::ReadBitmapFile(path, &file, &error)) << error;
    ASSERT_EQ(file.width, w);
    ASSERT_EQ(file.height, h);
    // The window's width at the resolution, rounded up to whole rows of the file format.
    EXPECT_GE(w, m.resolution * kWindowRight / 100);
    EXPECT_LT(w, m.resolution * kWindowRight / 100 + 32);
    EXPECT_NEAR(h, m.resolution * kWindowBottom / 100, 1) << "the window's height at the resolution";

    const sim::ScanRecord rec = mech.LastScan();
    const double pitch = 1.0 / m.resolution;
    EXPECT_DOUBLE_EQ(rec.pixelPitchX, pitch) << "to scale across";
    EXPECT_NEAR(rec.linePitchY, pitch, pitch * 1e-3) << "to scale down (the motor's step timing)";
    EXPECT_NEAR(rec.firstPixelX - pitch / 2, kWindowLeftInch, 1.0 / 600);
    // The file drops the extra paper at the top; an infrared scan runs 30 lines past the window.
    const int dropped = m.resolution * kExtraPaper / 100;
    EXPECT_EQ(static_cast<int>(rec.lines) - h - dropped, m.imageType == 64 ? 30 : 0);

    // Output pixel c is centred at x0 + c pitch, row y at y0 + y pitch: the page geometry above, not
    // the simulator's record of where it looked.
    const double x0 = kFirstColumnCentre;
    const double y0 = 0.18 - 0.15 + m.runUpEntries / 600.0;
    const int channel = file.channels == 3 ? 1 : 0;
    const sim::RgbImage ideal = sim::RenderSheetRegion(chart, x0 - pitch / 2, pitch, w, y0, pitch, h);

    const sim::ChartLayout L = sim::ChartLayoutFor(kSheetWidth, kSheetLength);
    const double mx = L.markLeft, my = L.markTop;
    const double patchColumn = L.patchLeft + 0.5 * L.patchWidth;
    const Feature features[] = {
        {"mark left", true, mx, my + 0.3, true},
        {"mark top", false, my, mx + 0.5, true},
        {"mark arm end", true, mx + kMarkArm, my + 0.05, false},
        {"mark arm bottom", false, my + kMarkBar, mx + 0.6, false},
        {"square left", true, mx + 2 * kMarkBar, my + 3 * kMarkBar, true},
        {"square bottom", false, my + 4 * kMarkBar, mx + 3 * kMarkBar, false},
        {"patch top", false, L.patchTop, patchColumn, true},
        {"patch bottom", false, L.patchBottom, patchColumn, false},
    };
    const auto column = [&](double x) { return static_cast<int>(std::floor((x - x0) / pitch + 0.5)); };
    const auto row = [&](double y) { return static_cast<int>(std::floor((y - y0) / pitch + 0.5)); };
    // Line art thresholds each pixel: an edge inside a pixel moves to one of its boundaries.
    const double tolerance = m.imageType == 2 ? 1.5 : 1.0;
    std::string offsets;
    for (const Feature& f : features) {
        SCOPED_TRACE(f.name);
        // The patches are colours of one brightness under the infrared light: they have no edge there.
        if (m.imageType == 64 && std::string(f.name).rfind("patch", 0) == 0) continue;
        const int lo = f.alongRow ? column(f.edge - 0.04) : row(f.edge - 0.04);
        const int hi = f.alongRow ? column(f.edge + 0.04) + 1 : row(f.edge + 0.04) + 1;
        const int bandLo = f.alongRow ? row(f.at - 0.02) : column(f.at - 0.02);
        const int bandHi = f.alongRow ? row(f.at + 0.02) + 1 : column(f.at + 0.02) + 1;
        ASSERT_TRUE(lo >= 0 && hi <= (f.alongRow ? w : h) && bandLo >= 0 && bandHi <= (f.alongRow ? h : w));
        std::vector<double> got, want;
        for (int i = lo; i < hi; ++i) {
            double s = 0, t = 0;
            for (int k = bandLo; k < bandHi; ++k) {
                const int x = f.alongRow ? i : k, y = f.alongRow ? k : i;
                s += file.At(x, y, channel);
                // Under the infrared light a pixel shows the strongest of its three reflectances.
                t += file.channels == 3 ? ideal.At(x, y, 1)
                     : m.imageType == 64
                         ? std::max({ideal.At(x, y, 0), ideal.At(x, y, 1), ideal.At(x, y, 2)})
                         : 0.299 * ideal.At(x, y, 0) + 0.587 * ideal.At(x, y, 1) + 0.114 * ideal.At(x, y, 2);
            }
            got.push_back(s / (bandHi - bandLo));
            want.push_back(t / (bandHi - bandLo));
        }
        const std::optional<double> a = test::Edge(got, f.falling);
        const std::optional<double> b = test::Edge(want, f.falling);
        ASSERT_TRUE(a.has_value()) << "the scan shows no edge";
        ASSERT_TRUE(b.has_value()) << "the ideal shows no edge";
        EXPECT_LE(std::fabs(*a - *b), tolerance) << "scan " << *a << " ideal " << *b << " (pixels from " << lo << ")";
        char text[48];
        std::snprintf(text, sizeof text, " %+.2f", *a - *b);
        offsets += text;
    }
    std::printf("[%s] scan - ideal, output pixels:%s\n", m.name, offsets.c_str());
}

const Mode kModes[] = {
    {"colour300", 4, 300, 16}, {"gray300", 1, 300, 44}, {"lineart300", 2, 300, 44},
    {"colour600", 4, 600, 8},  {"gray600", 1, 600, 24}, {"lineart600", 2, 600, 24},
    {"infrared300", 64, 300, 44}, {"infrared600", 64, 600, 24},
};
INSTANTIATE_TEST_SUITE_P(Modes, RX640ScanGeometryTest, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace n40
