// The pages: the built-in test chart rendered deterministically with its features where the layout
// says, image files as pages, and a calibrated scan of the chart reproducing the ideal rendering.
#include <png.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/mech_rig.h"
#include "support/sim_fixture.h"

namespace n40::test {
namespace {

namespace fs = std::filesystem;

int Grey(const sim::RgbImage& image, double xInch, double yInch, double dpi) {
    return image.At(static_cast<int>(xInch * dpi), static_cast<int>(yInch * dpi), 1);
}

TEST(MechChartTest, ChartRendersDeterministicallyWithItsFeatures) {
    const sim::Sheet chart = sim::Sheet::Chart();
    const sim::RgbImage a = sim::RenderSheet(chart, 100);
    const sim::RgbImage b = sim::RenderSheet(sim::Sheet::Chart(), 100);
    ASSERT_EQ(a.width, 850);
    ASSERT_EQ(a.height, 1100);
    EXPECT_EQ(a.pixels, b.pixels);

    const sim::ChartLayout L = sim::ChartLayoutFor(8.5, 11);
    const double rampY = (L.rampTop + L.rampBottom) / 2;
    for (int i = 0; i < sim::kChartRampSteps; ++i) {
        const double x = L.rampLeft + (i + 0.5) * L.rampStepWidth;
        EXPECT_NEAR(Grey(a, x, rampY, 100), i * 17, 1) << "ramp step " << i;
    }
    const double patchY = (L.patchTop + L.patchBottom) / 2;
    const auto& colours = sim::ChartPatchColours();
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const int x = static_cast<int>((L.patchLeft + (static_cast<double>(i) + 0.5) * L.patchWidth) * 100);
        const int y = static_cast<int>(patchY * 100);
        EXPECT_NEAR(a.At(x, y, 0), colours[i].r * 255, 1) << colours[i].name;
        EXPECT_NEAR(a.At(x, y, 1), colours[i].g * 255, 1) << colours[i].name;
        EXPECT_NEAR(a.At(x, y, 2), colours[i].b * 255, 1) << colours[i].name;
    }
    // The orientation mark is at the top left only; dark strips run along both sides.
    EXPECT_LT(Grey(a, L.markLeft + 0.03, L.markTop + 0.03, 100), 20);
    EXPECT_GT(Grey(a, 8.5 - L.markLeft - 0.03, L.markTop + 0.03, 100), 240);
    EXPECT_GT(Grey(a, L.markLeft + 0.03, 11 - L.markTop - 0.03, 100), 240);
    for (double y : {0.5, 5.0, 10.5}) {
        EXPECT_LT(Grey(a, 0.05, y, 100), 40);
        EXPECT_LT(Grey(a, 8.45, y, 100), 40);
    }
    // Text-like strokes: the lower part of the page has plenty of ink and paper.
    int ink = 0, paper = 0;
    for (int y = 600; y < 1000; ++y) {
        for (int x = 40; x < 810; ++x) (a.At(x, y, 1) < 128 ? ink : paper)++;
    }
    EXPECT_GT(ink, paper / 20);
    EXPECT_GT(paper, ink);
}

TEST(MechChartTest, ImageFilesBecomePages) {
    const TempFolder folder("mech-chart");
    const fs::path dir = folder.path();
    // 3 x 2 pixels: red, green, blue / black, grey, white.
    const std::vector<std::uint8_t> rgb{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 128, 128, 128, 255, 255, 255};
    {
        std::ofstream pnm(dir / "a.ppm", std::ios::binary);
        pnm << "P6\n# comment\n3 2\n255\n";
        pnm.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 2;
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, (dir / "a.png").c_str(), 0, rgb.data(), 0, nullptr));
    {
        std::ofstream bad(dir / "short.pgm", std::ios::binary);
        bad << "P5 300 300 255\n" << "xyz";  // 3 x 3 inches at 100 dpi, 3 of 90000 bytes
    }
    {
        std::ofstream tiny(dir / "tiny.ppm", std::ios::binary);  // shorter than a PNG signature
        tiny << "P6 1 1";
    }

    for (const char* name : {"a.ppm", "a.png"}) {
        SCOPED_TRACE(name);
        std::string error;
        const std::optional<sim::Sheet> sheet = sim::Sheet::FromFile((dir / name).string(), 100, &error);
        ASSERT_TRUE(sheet) << error;
        EXPECT_DOUBLE_EQ(sheet->width(), 0.03);
        EXPECT_DOUBLE_EQ(sheet->length(), 0.02);
        const sim::RgbImage r = sim::RenderSheet(*sheet, 100);
        EXPECT_EQ(r.pixels, rgb);
    }
    std::string error;
    EXPECT_FALSE(sim::Sheet::FromFile((dir / "short.pgm").string(), 100, &error));
    EXPECT_NE(error.find("shorter"), std::string::npos) << error;
    EXPECT_FALSE(sim::Sheet::FromFile((dir / "tiny.ppm").string(), 100, &error));
    EXPECT_NE(error.find("malformed"), std::string::npos) << error;
    EXPECT_FALSE(sim::Sheet::FromFile((dir / "missing.png").string(), 100, &error));
}

// A calibrated colour scan at 300 dpi reproduces the ideal rendering of the chart at the place the
// scan record names, each channel scaled to its shading target.
TEST(MechChartTest, CalibratedScanReproducesTheChart) {
    MechRig calibration;
    calibration.mech.feeder().Push(sim::Sheet::White());
    calibration.Move(true, 240, true, 600);
    calibration.Wait(1'000'000);
    ScanPlan s;
    s.channels = 3;
    s.pixels = 2600;
    s.lines = 30;
    s.lineTimeMs = 2.1;
    CalibrateShading(calibration, s);

    std::vector<std::uint8_t> previous;
    for (int run = 0; run < 2; ++run) {
        MechRig rig;  // the same seed: the same sensor, so the same shading data fits
        for (std::uint32_t c = 0; c < 3; ++c) {
            const std::uint32_t at = 0x10000000 + calibration.chip().Reg(static_cast<std::uint16_t>(0xD0 + c)) * 8192u;
            for (std::uint32_t i = 0; i < 8 + 4 * 2600; ++i) {
                const std::uint8_t v = calibration.chip().memory.Read(at + i);
                rig.chip().memory.Write(at + i, &v, 1);
            }
        }
        const sim::Sheet chart = sim::Sheet::Chart();
        rig.mech.feeder().Push(chart);
        s.startPixel = 0;
        s.lines = 900;
        s.shading = true;
        s.feedSteps = 60;  // the first line well inside the page
        const std::vector<std::uint8_t> data = rig.Scan(s);
        const sim::ScanRecord& r = rig.mech.LastScan();
        ASSERT_EQ(data.size(), 2600u * 3 * 900);
        EXPECT_NEAR(r.firstLineY, 0.0, 0.05);
        EXPECT_NEAR(r.pixelPitchX, 1.0 / 300, 1e-12);

        const sim::RgbImage ideal = sim::RenderSheetRegion(chart, r.firstPixelX - r.pixelPitchX / 2, r.pixelPitchX, 2600,
                                                           r.firstLineY, r.linePitchY, 900);
        // Compared where the white calibration sheet covered the sensor (it lies from 0.1 inch, 8.5
        // inches wide), from the first line that lies wholly on the page.
        double sum = 0;
        std::size_t far = 0;
        std::size_t samples = 0;
        for (std::size_t line = 2; line < 900; ++line) {
            for (std::size_t c = 0; c < 3; ++c) {
                const double target = c == 2 ? 230.0 / 255 : 220.0 / 255;
                for (std::size_t x = 40; x < 2570; ++x, ++samples) {
                    const double want = ideal.At(static_cast<int>(x), static_cast<int>(line), static_cast<int>(c)) * target;
                    const double diff = std::fabs(data[(line * 3 + c) * 2600 + x] - want);
                    sum += diff;
                    far += diff > 12;
                }
            }
        }
        EXPECT_LT(sum / static_cast<double>(samples), 1.3) << "mean difference in 8-bit levels (noise)";
        EXPECT_LT(static_cast<double>(far) / static_cast<double>(samples), 1e-4);
        if (run == 1) {
            EXPECT_EQ(data, previous) << "scans repeat exactly";
        }
        previous = data;
    }
}

// An A4 colour page at 300 dpi (2480 x 3508 x 3 samples) through the chip's image output.
TEST(MechChartTest, A4ColourPageAt300DpiIsFast) {
    MechRig rig;
    rig.mech.feeder().Push(sim::Sheet::Chart(8.27, 11.69));
    ScanPlan s;
    s.channels = 3;
    s.pixels = 2480;
    s.lines = 3508;
    s.lineTimeMs = 2.1;
    s.startPixel = 60;
    rig.Program(s);
    rig.Start();
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> data = rig.Read(2480u * 3 * 3508);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(data.size(), 2480u * 3 * 3508);
    std::printf("A4 colour 300 dpi page: %.3f s\n", seconds);
    // About 0.3 s in an optimised build: a bound of ten times that catches a rendering that has become
    // several times slower. Unoptimised or instrumented builds only report the time.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(seconds, 3.0);
#endif
}

}  // namespace
}  // namespace n40::test
