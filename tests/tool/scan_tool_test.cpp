// norvex40-scan end to end: the built binary run as a user runs it, against the simulated scanner,
// its files decoded with libpng (PNG) or by their header (BMP).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "sim/mech.h"
#include "tool/png_reader.h"

namespace n40::test {
namespace {
namespace fs = std::filesystem;

#ifndef N40_SCAN_TOOL
#error "N40_SCAN_TOOL names the norvex40-scan binary"
#endif

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScanTool : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "n40-scan-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Runs the tool in the work folder with `arguments` (shell words) and the given simulator setting
    // (empty: the test's own environment, in which no simulator is on).
    ToolRun Tool(const std::string& arguments, const std::string& simulator = "") {
        // Each run keeps its calibration files in a data folder of this test's own.
        std::string command = "cd '" + (dir_ / "work").string() + "' && NORVEX40_APPDATA='" +
                              (dir_ / "appdata").string() + "' ";
        if (!simulator.empty()) command += "NORVEX40_SIM='" + simulator + "' ";
        command += "'" N40_SCAN_TOOL "' " + arguments + " >'" + (dir_ / "stdout").string() + "' 2>'" +
                   (dir_ / "stderr").string() + "'; echo $? >'" + (dir_ / "status").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        ToolRun run;
        run.exitCode = std::atoi(ReadText(dir_ / "status").c_str());
        run.out = ReadText(dir_ / "stdout");
        run.err = ReadText(dir_ / "stderr");
        return run;
    }
    fs::path Work(const std::string& name) const { return dir_ / "work" / name; }
    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "work")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// ---- Without a scan ----------------------------------------------------------------------------

TEST_F(ScanTool, InformationalOptions) {
    ToolRun run = Tool("--version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.starts_with("norvex40-scan ")) << run.out;

    run = Tool("--help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("usage: norvex40-scan"), std::string::npos);
    EXPECT_NE(run.out.find("3 no scanner found"), std::string::npos);

    run = Tool("-L");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.starts_with("RX410-U\nRX410U\n")) << run.out;
    EXPECT_NE(run.out.find("\nBusiness Card\n"), std::string::npos);
    EXPECT_TRUE(run.out.ends_with("\nNorvex40\nRX640\n")) << run.out;
}

TEST_F(ScanTool, FailuresHaveTheirExitCodeAndOneLine) {
    struct Case {
        std::string arguments;
        std::string simulator;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"--resolution 0 -o a.png", "", 1, "norvex40-scan: --resolution 0: the RX410U scans at 50 to 300, or 600 dpi\n"},
        {"--model 'Kestrel7 ODA' -o a.png", "", 2, "norvex40-scan: unknown model \"Kestrel7 ODA\" (-L lists the models)\n"},
        {"-o a.png", "", 3, "norvex40-scan: no scanner found (model RX410U)\n"},
        {"--model rx640 -o a.png", "", 3, "norvex40-scan: no scanner found (model rx640)\n"},
        {"--simulate missing.png -o a.png", "", 1, "norvex40-scan: --simulate: cannot read the sheet image missing.png\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Tool(c.arguments, c.simulator);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(WorkFiles().empty());
    }
}

TEST_F(ScanTool, UnwritableOutputFailsBeforeTheScan) {
    const ToolRun run = Tool("--simulate -o missing/a.png");
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_NE(run.err.find("norvex40-scan: cannot write missing/a.png: "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "no scan started";
}

TEST_F(ScanTool, EmptyFeederLeavesNoFile) {
    for (const char* output : {"-o a.png", "--batch"}) {
        SCOPED_TRACE(output);
        const ToolRun run = Tool(output, "rx410@0");
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_NE(run.err.find("norvex40-scan: scan failed: no sheet in the feeder\n"), std::string::npos) << run.err;
        EXPECT_TRUE(WorkFiles().empty());
    }
}

// ---- Scans of the simulated test chart ---------------------------------------------------------

// The default window at 300 dpi: 8.50 inches give 2550 pixels, raised to a multiple of 4 (32 for line
// art); 11.69 inches give 3507 lines.
constexpr int kColourWidth = 2552;
constexpr int kLineArtWidth = 2560;
constexpr int kPageLines = 3507;

// The mean of one channel over a rectangle given in inches, at 300 dpi.
double Mean(const PngFile& png, double x0, double y0, double x1, double y1, int channel, int channels) {
    constexpr int dpi = 300;
    double sum = 0;
    int n = 0;
    for (int y = static_cast<int>(y0 * dpi); y < static_cast<int>(y1 * dpi) && y < png.height; ++y) {
        for (int x = static_cast<int>(x0 * dpi); x < static_cast<int>(x1 * dpi) && x < png.width; ++x) {
            sum += png.pixels[static_cast<std::size_t>(y) * png.RowBytes() + x * channels + channel];
            ++n;
        }
    }
    return n ? sum / n : -1;
}

TEST_F(ScanTool, ColourChartIsUprightUnmirroredAndInRgbOrder) {
    const ToolRun run = Tool("--simulate -o chart.png");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"chart.png"});
    PngFile png;
    ASSERT_TRUE(ReadPng(Work("chart.png").string(), &png));
    EXPECT_EQ(png.width, kColourWidth);
    EXPECT_EQ(png.height, kPageLines);
    EXPECT_EQ(png.colourType, 2);  // RGB
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.pixelsPerMetreX, 11811u);

    // The patches, sampled in their middle half: each patch's strongest channel is where the chart has
    // it. Sheet x = 0 lies 0.10 inch right of the window's left edge at most; the middle half of a
    // patch tolerates that.
    const sim::ChartLayout layout = sim::ChartLayoutFor(8.5, 11.0);
    const auto& colours = sim::ChartPatchColours();
    int checked = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const sim::ChartColour& c = colours[i];
        const double x0 = layout.patchLeft + layout.patchWidth * (i + 0.25);
        const double x1 = layout.patchLeft + layout.patchWidth * (i + 0.75);
        const double y0 = layout.patchTop + (layout.patchBottom - layout.patchTop) * 0.25;
        const double y1 = layout.patchTop + (layout.patchBottom - layout.patchTop) * 0.75;
        const float want[3] = {c.r, c.g, c.b};
        double got[3];
        for (int ch = 0; ch < 3; ++ch) got[ch] = Mean(png, x0, y0, x1, y1, ch, 3);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                if (want[a] > want[b] + 0.3f) {
                    EXPECT_GT(got[a], got[b]) << c.name << ": channel " << a << " brighter than " << b;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 0) << "the chart has saturated patches";

    // The grey ramp brightens from left to right and lies below the patches' top: upright, unmirrored.
    const double rampY0 = layout.rampTop + (layout.rampBottom - layout.rampTop) * 0.25;
    const double rampY1 = layout.rampTop + (layout.rampBottom - layout.rampTop) * 0.75;
    const double first = Mean(png, layout.rampLeft + layout.rampStepWidth * 0.25, rampY0,
                              layout.rampLeft + layout.rampStepWidth * 0.75, rampY1, 1, 3);
    const double last = Mean(png, layout.rampLeft + layout.rampStepWidth * (sim::kChartRampSteps - 0.75), rampY0,
                             layout.rampLeft + layout.rampStepWidth * (sim::kChartRampSteps - 0.25), rampY1, 1, 3);
    EXPECT_LT(first + 100, last);

    // The orientation mark's upright bar at the top left is dark; the same place mirrored is paper.
    const double barX0 = layout.markLeft + 0.03, barX1 = layout.markLeft + 0.07;
    const double barY0 = layout.markTop + 0.1, barY1 = layout.markTop + 0.35;
    EXPECT_LT(Mean(png, barX0, barY0, barX1, barY1, 1, 3), 80);
    EXPECT_GT(Mean(png, 8.5 - barX1, barY0, 8.5 - barX0, barY1, 1, 3), 150);
}

TEST_F(ScanTool, GrayLineArtAnd600DpiHaveThePageGeometry) {
    struct Case {
        std::string arguments;
        int width, height, colourType, bitDepth;
        std::uint32_t pixelsPerMetre;
    };
    const Case cases[] = {
        // 50 mm are 1.97 inches: 591 lines.
        {"--mode Gray -y 50", kColourWidth, 591, 0, 8, 11811},
        {"--mode Lineart -y 50", kLineArtWidth, 591, 0, 1, 11811},
        {"--mode Infrared -y 50", kColourWidth, 591, 0, 8, 11811},
        // 600 dpi: 50.8 x 25.4 mm give 1200 x 600, the lead-in of 108 lines thrown away.
        {"--mode Gray --resolution 600 -x 50.8 -y 25.4", 1200, 600, 0, 8, 23622},
        {"--mode Color --resolution 150 -l 25.4 -t 25.4 -x 25.4 -y 50.8", 152, 300, 2, 8, 5905},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Tool("--simulate " + c.arguments + " -o scan.png");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        PngFile png;
        ASSERT_TRUE(ReadPng(Work("scan.png").string(), &png));
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.colourType, c.colourType);
        EXPECT_EQ(png.bitDepth, c.bitDepth);
        EXPECT_EQ(png.pixelsPerMetreX, c.pixelsPerMetre);
    }
}

std::uint32_t LE32(const std::string& b, std::size_t at) {
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

TEST_F(ScanTool, BitmapsFromTheLibraryAndFromTheToolAgree) {
    // A plain bitmap comes from the library's own file scan; with --progress the tool writes it.
    ASSERT_EQ(Tool("--simulate --mode Gray -y 100 -o library.bmp").exitCode, 0);
    ASSERT_EQ(Tool("--simulate --mode Gray -y 100 -p -o tool.bmp").exitCode, 0);
    const std::string library = ReadText(Work("library.bmp"));
    const std::string tool = ReadText(Work("tool.bmp"));
    ASSERT_GE(library.size(), 1078u);
    EXPECT_EQ(LE32(library, 18), static_cast<std::uint32_t>(kColourWidth));
    EXPECT_EQ(LE32(library, 22), 1182u);  // 100 mm: 3.94 inches
    EXPECT_EQ(library.size(), tool.size());
    EXPECT_EQ(library.substr(0, 1078), tool.substr(0, 1078)) << "same headers and palette";
    // The same window of the same sheet, and the simulator's sensor noise repeats from run to run.
    EXPECT_TRUE(library == tool) << "the tool's bitmap differs from the library's";
    EXPECT_EQ(WorkFiles().size(), 2u) << "no scratch folder or temporary file is left";
}

TEST_F(ScanTool, TransformsTurnMirrorAndCrop) {
    ASSERT_EQ(Tool("--simulate --mode Gray -y 100 -o plain.png").exitCode, 0);
    ASSERT_EQ(Tool("--simulate --mode Gray -y 100 --rotate180 --mirror -o flipped.png").exitCode, 0);
    ASSERT_EQ(Tool("--simulate --mode Gray -y 100 --crop -o cropped.png").exitCode, 0);
    PngFile plain, flipped, cropped;
    ASSERT_TRUE(ReadPng(Work("plain.png").string(), &plain));
    ASSERT_TRUE(ReadPng(Work("flipped.png").string(), &flipped));
    ASSERT_TRUE(ReadPng(Work("cropped.png").string(), &cropped));
    // Rotating and mirroring left to right is mirroring top to bottom: compare the rows' means.
    ASSERT_EQ(flipped.height, plain.height);
    ASSERT_EQ(flipped.width, plain.width);
    auto rowMean = [](const PngFile& p, int y) {
        double s = 0;
        for (int x = 0; x < p.width; ++x) s += p.pixels[static_cast<std::size_t>(y) * p.width + x];
        return s / p.width;
    };
    double worst = 0;
    for (int y = 0; y < plain.height; y += 7) {
        worst = std::max(worst, std::abs(rowMean(plain, y) - rowMean(flipped, plain.height - 1 - y)));
    }
    EXPECT_LT(worst, 3.0);
    // The chart's dark side strips are cut off.
    EXPECT_EQ(cropped.height, plain.height);
    EXPECT_LT(cropped.width, plain.width);
}

TEST_F(ScanTool, BatchScansEverySheetInTheFeeder) {
    const ToolRun run = Tool("--mode Gray -y 50 --batch=page%02d.png", "rx410@0;sheets=chart,card,chart-a4");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"page01.png", "page02.png", "page03.png"}));
    EXPECT_NE(run.err.find("3 sheets scanned"), std::string::npos) << run.err;
    for (const char* name : {"page01.png", "page02.png", "page03.png"}) {
        PngFile png;
        EXPECT_TRUE(ReadPng(Work(name).string(), &png)) << name;
    }
}

}  // namespace
}  // namespace n40::test
