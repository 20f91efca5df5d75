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
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "manual_page.h"
#include "options.h"
#include "sim/mech.h"
#include "support/files.h"
#include "support/image_file.h"
#include "support/sim_fixture.h"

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

// A run that must fail: its arguments, the simulator setting, the exit code and what stderr says.
struct ToolFailure {
    std::string arguments;
    std::string simulator;
    int exitCode;
    std::string message;
};

class ScanTool : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_ / "work"); }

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
        run.exitCode = std::atoi(test::ReadFileText(dir_ / "status").c_str());
        run.out = test::ReadFileText(dir_ / "stdout");
        run.err = test::ReadFileText(dir_ / "stderr");
        return run;
    }
    fs::path Work(const std::string& name) const { return dir_ / "work" / name; }
    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "work")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A folder of this test's own: two runs of the suite at once never share one.
    TempFolder folder_{"scan-tool"};
    const fs::path dir_ = folder_.path();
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

    run = Tool("--list-models");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.starts_with("RX410-U\nRX410U\n")) << run.out;
    EXPECT_NE(run.out.find("\nBusiness Card\n"), std::string::npos);
    EXPECT_TRUE(run.out.ends_with("\nNorvex40\nRX640\n")) << run.out;
}

// -L lists the scanners of the product line the library reaches, then the model names; -d picks one
// by the listed name and scans it as the model it reports.
TEST_F(ScanTool, ListsTheConnectedScannersAndScansTheOneDNames) {
    const std::string farm = "foreign@0;rx640@1;norvex40@3;rx410@5;sheets=chart;serial=AB-12";
    ToolRun run = Tool("-L", farm);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with(
        "device `usbscan1' is a Vantro RX640 scanner (RX640 family, 4e34:5341, serial AB-12)\n"
        "device `usbscan3' is a Vantro Norvex40 scanner (Norvex40 family, 4e34:5341, serial AB-12)\n"
        "device `usbscan5' is a Vantro RX410U scanner (RX410 family, 4e34:5341, serial AB-12)\n"
        "\nmodels (--model NAME):\n  RX410-U\n")) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n  RX640\n")) << run.out;

    run = Tool("-L", "foreign@0");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.starts_with("No scanners were identified")) << run.out;

    // --simulate lists its simulated scanner, at the index -d gives.
    run = Tool("--simulate --model PageRider\\ e3300 -d usbscan4 -L");
    EXPECT_TRUE(run.out.starts_with("device `usbscan4' is a Vantro PageRider e3300 scanner (PageRider family"))
        << run.out;

    // The RX640 at usbscan1 scans at its own width (5.28 in), not the default model's (5.52 in).
    run = Tool("-d usbscan1 --resolution 100 -o a.png", farm);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ImageFile image;
    std::string error;
    ASSERT_TRUE(ReadPngFile(Work("a.png"), &image, &error)) << error;
    EXPECT_EQ(image.width, 528);
    run = Tool("-d usbscan5 --resolution 100 -o b.png", farm);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(ReadPngFile(Work("b.png"), &image, &error)) << error;
    EXPECT_EQ(image.width, 550);

    const ToolFailure cases[] = {
        {"-d usbscan0 -o c.png", farm, 3, "no scanner at usbscan0 (-L lists the scanners)"},
        {"-d usbscan127 -o c.png", farm, 3, "no scanner at usbscan127 (-L lists the scanners)"},
        {"-d usbscan1 -o c.png", "rx640@1;eeprom=blank", 2,
         "device usbscan1 does not say which model it is: give --model NAME"},
        {"-d usbscan2 --model RX640 -o c.png", farm, 3, "no RX640 at usbscan2 (-L lists the scanners)"},
        {"-d usbscan128 -o c.png", farm, 2, "unknown model \"usbscan128\" (-L lists the models)"},
    };
    for (const ToolFailure& c : cases) {
        SCOPED_TRACE(c.arguments);
        run = Tool(c.arguments, c.simulator);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, "norvex40-scan: " + c.message + "\n");
    }
    EXPECT_EQ(WorkFiles(), std::vector<std::string>({"a.png", "b.png"}));
}

// -A lists the chosen model's modes, resolutions (with the default) and window limits in mm; each model
// scans at its listed default without --resolution (the Business Card has only 600 dpi).
TEST_F(ScanTool, AllOptionsAreTheModelsOwnAndItsDefaultScans) {
    struct Case {
        const char* model;
        const char* simulator;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"RX410U", "rx410@0",
         {"Options of the RX410U:\n", "  --mode Color|Gray|Lineart|Infrared [Color]\n",
          "  --resolution 50..300|600dpi [300]\n", "  -l 0..139.7mm [0]\n", "  -x 0.3..139.7mm [139.7]\n",
          "  -y 0.3..2641.6mm [the sheet's length]\n", "  --calibrate (12 reference passes)\n"}},
        {"'Business Card'", "business-card@0",
         {"Options of the Business Card:\n", "  --resolution 600dpi [600]\n", "  -l 0..62.0mm [0]\n",
          "  -x 0.3..62.0mm [62.0]\n", "  --calibrate (4 reference passes)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const ToolRun listed = Tool(std::string("-A --model ") + c.model);
        EXPECT_EQ(listed.exitCode, 0);
        for (const std::string& line : c.lines) EXPECT_NE(listed.out.find(line), std::string::npos) << line << listed.out;
        const ToolRun scanned = Tool(std::string("--model ") + c.model + " -y 10 -o a.pnm",
                                     std::string(c.simulator) + ";sheets=chart");
        EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    }
    const ToolRun refused = Tool("--model 'Business Card' --resolution 300 -o a.pnm");
    EXPECT_EQ(refused.err, "norvex40-scan: --resolution 300: the Business Card scans at 600 dpi\n");
}

TEST_F(ScanTool, FailuresHaveTheirExitCodeAndOneLine) {
    const ToolFailure cases[] = {
        {"--resolution 0 -o a.png", "", 1, "norvex40-scan: --resolution 0: the RX410U scans at 50 to 300, or 600 dpi\n"},
        {"--model 'Kestrel7 ODA' -o a.png", "", 2, "norvex40-scan: unknown model \"Kestrel7 ODA\" (-L lists the models)\n"},
        {"-o a.png", "", 3, "norvex40-scan: no scanner found (model RX410U)\n"},
        {"--model rx640 -o a.png", "", 3, "norvex40-scan: no scanner found (model rx640)\n"},
        {"--simulate missing.png -o a.png", "", 1,
         "norvex40-scan: --simulate: cannot read the sheet image missing.png: no such file\n"},
    };
    for (const ToolFailure& c : cases) {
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

// The default window at 300 dpi: the RX410's scan width, 5.50 inches, 1650 pixels in every mode; the
// page is the simulation's sheet, a 5.5 x 8.5 inch statement sheet, from its top edge to its end:
// 2550 lines.
constexpr int kColourWidth = 1650;
constexpr int kLineArtWidth = 1650;
constexpr int kPageLines = 2550;

// The mean of one channel over a rectangle given in inches, at 300 dpi.
double Mean(const ImageFile& png, double x0, double y0, double x1, double y1, int channel) {
    constexpr int dpi = 300;
    double sum = 0;
    int n = 0;
    for (int y = static_cast<int>(y0 * dpi); y < static_cast<int>(y1 * dpi) && y < png.height; ++y) {
        for (int x = static_cast<int>(x0 * dpi); x < static_cast<int>(x1 * dpi) && x < png.width; ++x) {
            sum += png.At(x, y, channel);
            ++n;
        }
    }
    return n ? sum / n : -1;
}

TEST_F(ScanTool, ColourChartIsUprightUnmirroredAndInRgbOrder) {
    const ToolRun run = Tool("--simulate -o chart.png");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"chart.png"});
    ImageFile png;
    ASSERT_TRUE(ReadPngFile(Work("chart.png"), &png));
    EXPECT_EQ(png.width, kColourWidth);
    // The page ends with the sheet, never before its trailing edge: past it (the dark of no paper)
    // at most the rows scanned between two readings of the paper sensor, the tool's block of at most
    // 0.02 inch (6 lines), and the line the scanner was making when the edge went by.
    constexpr int kPastTheEdge = 6 + 1;
    EXPECT_GE(png.height, kPageLines - 1);
    EXPECT_LE(png.height, kPageLines + kPastTheEdge);
    EXPECT_EQ(png.channels, 3);  // RGB
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.pixelsPerMetreX, 11811u);
    const auto rowMean = [&](int y) {
        double sum = 0;
        for (int x = 300; x < 1350; ++x) sum += png.At(x, y, 1);
        return sum / 1050;
    };
    int pastTheSheet = 0;
    for (int y = png.height - 1; y >= 0 && rowMean(y) < 60; --y) ++pastTheSheet;
    EXPECT_LE(pastTheSheet, kPastTheEdge);

    // The patches, sampled in their middle half: each patch's strongest channel is where the chart has
    // it (the page's first column is the sheet's left edge).
    const sim::ChartLayout layout = sim::ChartLayoutFor(5.5, 8.5);
    const auto& colours = sim::ChartPatchColours();
    int checked = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const sim::ChartColour& c = colours[i];
        const double x0 = layout.patchLeft + layout.patchWidth * (i + 0.25);
        const double x1 = layout.patchLeft + layout.patchWidth * (i + 0.75);
        if (x1 > 5.4) continue;  // beyond the scan width
        const double y0 = layout.patchTop + (layout.patchBottom - layout.patchTop) * 0.25;
        const double y1 = layout.patchTop + (layout.patchBottom - layout.patchTop) * 0.75;
        const float want[3] = {c.r, c.g, c.b};
        double got[3];
        for (int ch = 0; ch < 3; ++ch) got[ch] = Mean(png, x0, y0, x1, y1, ch);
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
                              layout.rampLeft + layout.rampStepWidth * 0.75, rampY1, 1);
    int lastStep = sim::kChartRampSteps;
    while (lastStep > 1 && layout.rampLeft + layout.rampStepWidth * (lastStep - 0.25) > 5.4) --lastStep;
    const double last = Mean(png, layout.rampLeft + layout.rampStepWidth * (lastStep - 0.75), rampY0,
                             layout.rampLeft + layout.rampStepWidth * (lastStep - 0.25), rampY1, 1);
    EXPECT_LT(first + 100, last);

    // The orientation mark's upright bar at the top left is dark; the same place mirrored is paper.
    const double barX0 = layout.markLeft + 0.03, barX1 = layout.markLeft + 0.07;
    const double barY0 = layout.markTop + 0.1, barY1 = layout.markTop + 0.35;
    EXPECT_LT(Mean(png, barX0, barY0, barX1, barY1, 1), 80);
    EXPECT_GT(Mean(png, 5.5 - barX1, barY0, 5.5 - barX0, barY1, 1), 150);
}

TEST_F(ScanTool, GrayLineArtAnd600DpiHaveThePageGeometry) {
    struct Case {
        std::string arguments;
        int width, height, channels, bitDepth;
        std::uint32_t pixelsPerMetre;
    };
    const Case cases[] = {
        // 50 mm are 1.97 inches: 591 lines.
        {"--mode Gray -y 50", kColourWidth, 591, 1, 8, 11811},
        {"--mode Lineart -y 50", kLineArtWidth, 591, 1, 1, 11811},
        {"--mode Infrared -y 50", kColourWidth, 591, 1, 8, 11811},
        // 600 dpi: 50.8 x 25.4 mm give 1200 x 600, the lead-in of 108 lines thrown away.
        {"--mode Gray --resolution 600 -x 50.8 -y 25.4", 1200, 600, 1, 8, 23622},
        // One inch at 150 dpi is 150 pixels in every mode (the library's page is 152 wide).
        {"--mode Color --resolution 150 -l 25.4 -t 25.4 -x 25.4 -y 50.8", 150, 300, 3, 8, 5905},
        {"--mode Lineart --resolution 150 -l 25.4 -t 25.4 -x 25.4 -y 50.8", 150, 300, 1, 1, 5905},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Tool("--simulate " + c.arguments + " -o scan.png");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ImageFile png;
        ASSERT_TRUE(ReadPngFile(Work("scan.png"), &png));
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.channels, c.channels);
        EXPECT_EQ(png.bitDepth, c.bitDepth);
        EXPECT_EQ(png.pixelsPerMetreX, c.pixelsPerMetre);
    }
}

std::uint32_t LE32(const std::string& b, std::size_t at) {
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

TEST_F(ScanTool, BitmapsWithAndWithoutTheProgressBarAgree) {
    // The tool writes every bitmap itself; the progress bar changes nothing in it.
    ASSERT_EQ(Tool("--simulate --mode Gray -y 100 -o library.bmp").exitCode, 0);
    ASSERT_EQ(Tool("--simulate --mode Gray -y 100 -p -o tool.bmp").exitCode, 0);
    const std::string library = test::ReadFileText(Work("library.bmp"));
    const std::string tool = test::ReadFileText(Work("tool.bmp"));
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
    ImageFile plain, flipped, cropped;
    ASSERT_TRUE(ReadPngFile(Work("plain.png"), &plain));
    ASSERT_TRUE(ReadPngFile(Work("flipped.png"), &flipped));
    ASSERT_TRUE(ReadPngFile(Work("cropped.png"), &cropped));
    // Rotating and mirroring left to right is mirroring top to bottom: compare the rows' means.
    ASSERT_EQ(flipped.height, plain.height);
    ASSERT_EQ(flipped.width, plain.width);
    auto rowMean = [](const ImageFile& p, int y) {
        double s = 0;
        for (int x = 0; x < p.width; ++x) s += p.At(x, y, 0);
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
        ImageFile png;
        EXPECT_TRUE(ReadPngFile(Work(name), &png)) << name;
    }
}

// The row (row centres counted from 0, to a fraction) where the orientation mark's top edge crosses
// the middle between paper and ink in `channel`, over columns inside the mark's long arm; -1 without
// one.
// `markLeft` is the arm's left end in inches on the sheet, whose left edge is the page's first column.
double MarkTopRow(const ImageFile& png, double markLeft, int channel) {
    const int x0 = static_cast<int>((markLeft + 0.15) * 300);
    const int x1 = static_cast<int>((markLeft + 0.45) * 300);
    std::vector<double> profile;
    for (int y = 0; y < std::min(png.height, 150); ++y) {
        double sum = 0;
        for (int x = x0; x < x1; ++x) sum += png.At(x, y, channel);
        profile.push_back(sum / (x1 - x0));
    }
    if (profile.size() < 2) return -1;
    const auto [lo, hi] = std::minmax_element(profile.begin(), profile.end());
    if (*hi - *lo < 60) return -1;
    const double mid = (*hi + *lo) / 2;
    for (std::size_t i = 1; i < profile.size(); ++i) {
        if (profile[i - 1] > mid && profile[i] <= mid) {
            return static_cast<double>(i - 1) + (profile[i - 1] - mid) / (profile[i - 1] - profile[i]);
        }
    }
    return -1;
}

// Every sheet of a batch starts at its top edge, in every mode: row r shows the sheet from r / 300 to
// (r + 1) / 300 in, so an edge y inches down crosses between rows at 300 y - 0.5. The chart's mark
// top at 0.25 in (Letter, A4) is at row 74.5; the business card's at 0.12 in, row 35.5.
TEST_F(ScanTool, EverySheetOfABatchStartsAtTheTopOfThePage) {
    struct Mode {
        const char* name;
        int channel;  // probed: green in colour
        double chartRow, cardRow;
    };
    for (const Mode& m : {Mode{"Gray", 0, 74.5, 35.5}, Mode{"Color", 1, 74.5, 35.5}}) {
        SCOPED_TRACE(m.name);
        const std::string pattern = std::string(m.name) + "%02d.png";
        const ToolRun run = Tool("--mode " + std::string(m.name) + " -y 50 --batch=" + pattern,
                                 "rx410@0;sheets=chart,card,chart-a4,chart");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The sheets: Letter, business card, A4, Letter; the card's chart is the compact one.
        const double markLeft[] = {0.3, 0.15, 0.3, 0.3};
        const double want[] = {m.chartRow, m.cardRow, m.chartRow, m.chartRow};
        for (int sheet = 0; sheet < 4; ++sheet) {
            char file[32];
            std::snprintf(file, sizeof file, "%s%02d.png", m.name, sheet + 1);
            SCOPED_TRACE(file);
            ImageFile png;
            ASSERT_TRUE(ReadPngFile(Work(file), &png));
            const double row = MarkTopRow(png, markLeft[sheet], m.channel);
            std::printf("%s: the mark's top edge at row %.2f (expected %.1f)\n", file, row, want[sheet]);
            EXPECT_NEAR(row, want[sheet], 0.75);
        }
    }
}


// ---- As a new user meets the tool --------------------------------------------------------------

// Column means of a one-channel image (channel `c` of colour) over the columns that lie on the
// sheet; the largest distance from their mean.
double WorstColumn(const ImageFile& png, int channel) {
    std::vector<double> columns;
    for (int x = 12; x < png.width - 12; ++x) {
        double sum = 0;
        for (int y = 0; y < png.height; ++y) sum += png.At(x, y, channel);
        columns.push_back(sum / png.height);
    }
    double mean = 0;
    for (double c : columns) mean += c / columns.size();
    double worst = 0;
    for (double c : columns) worst = std::max(worst, std::abs(c - mean));
    return worst;
}

TEST_F(ScanTool, CalibrationSheetLeavesAndTheNextSheetIsScanned) {
    ToolRun run = Tool("--calibrate --mode Gray -y 50 -o page.png", "rx410@0;sheets=white,chart");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ImageFile png;
    ASSERT_TRUE(ReadPngFile(Work("page.png"), &png));
    EXPECT_NEAR(MarkTopRow(png, 0.3, 0), 74.5, 0.75) << "the chart, not the white calibration sheet";

    run = Tool("--calibrate --mode Gray -y 50 --batch p%d.png", "rx410@0;sheets=white,chart,card");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"p1.png", "p2.png", "page.png"}));
    ASSERT_TRUE(ReadPngFile(Work("p1.png"), &png));
    EXPECT_NEAR(MarkTopRow(png, 0.3, 0), 74.5, 0.75);
    // Every pass is shown: passes done of the twelve the RX410 runs.
    EXPECT_NE(run.err.find("calibrating: 12 of 12 passes done"), std::string::npos) << run.err;
}

// The default window is longer than a Letter sheet: each page ends with its sheet, and the next sheet
// still starts at its top (the mark's top edge at the same row), at 100 and 300 dpi.
TEST_F(ScanTool, DefaultWindowBatchSheetsAllStartAtTheirTop) {
    for (const char* dpi : {"300", "100"}) {
        SCOPED_TRACE(dpi);
        const ToolRun run = Tool(std::string("--mode Gray --resolution ") + dpi + " --batch=s" + dpi + "-%d.png",
                                 "rx410@0;sheets=chart,chart,chart");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        double first = -1;
        int firstHeight = 0;
        for (int sheet = 1; sheet <= 3; ++sheet) {
            ImageFile png;
            ASSERT_TRUE(ReadPngFile(Work(std::string("s") + dpi + "-" + std::to_string(sheet) + ".png"), &png));
            // The mark's top edge on the profile of its arm (300 dpi rows; at 100 dpi a third of them).
            std::vector<double> profile;
            const int scale = std::atoi(dpi);
            const int x0 = static_cast<int>(0.45 * scale), x1 = static_cast<int>(0.75 * scale);
            double edge = -1;
            for (int y = 1; y < std::min(png.height, scale / 2); ++y) {
                double a = 0, b = 0;
                for (int x = x0; x < x1; ++x) {
                    a += png.At(x, y - 1, 0);
                    b += png.At(x, y, 0);
                }
                if (a / (x1 - x0) > 120 && b / (x1 - x0) <= 120) {
                    edge = y;
                    break;
                }
            }
            ASSERT_GT(edge, 0) << "sheet " << sheet << ": the mark is at the top of the page";
            if (sheet == 1) {
                first = edge;
                firstHeight = png.height;
            }
            EXPECT_NEAR(edge, first, 1.0) << "sheet " << sheet;
            EXPECT_NEAR(png.height, firstHeight, 2) << "sheet " << sheet << " ends with the sheet as the first";
        }
    }
}

TEST_F(ScanTool, EveryModeScansACalibratedWhiteSheetFlat) {
    for (const char* mode : {"Gray", "Color", "Infrared", "Lineart"}) {
        SCOPED_TRACE(mode);
        const ToolRun run = Tool(std::string("--calibrate -y 40 --mode ") + mode + " -o white.png",
                                 "rx410@0;sheets=white,white");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ImageFile png;
        ASSERT_TRUE(ReadPngFile(Work("white.png"), &png));
        EXPECT_EQ(png.width, 1650) << "the RX410's calibrated width, with no black columns";
        for (int c = 0; c < png.channels; ++c) EXPECT_LE(WorstColumn(png, c), 2.0) << "channel " << c;
        EXPECT_GT(Mean(png, 0.1, 0.02, 5.4, 0.1, 0), 150) << "white to the right edge";
    }
}

TEST_F(ScanTool, ThresholdChangesLineArt) {
    ASSERT_EQ(Tool("--simulate --mode Lineart -y 60 --threshold 60 -o low.png").exitCode, 0);
    ASSERT_EQ(Tool("--simulate --mode Lineart -y 60 --threshold 200 -o high.png").exitCode, 0);
    ImageFile low, high;
    ASSERT_TRUE(ReadPngFile(Work("low.png"), &low));
    ASSERT_TRUE(ReadPngFile(Work("high.png"), &high));
    // More of the gray ramp and the patches turns black under the higher threshold.
    EXPECT_GT(Mean(low, 0.1, 0.1, 5.4, 1.9, 0), Mean(high, 0.1, 0.1, 5.4, 1.9, 0) + 20);
}

TEST_F(ScanTool, ImageGoesToStandardOutputAndMessagesToStderr) {
    const ToolRun run = Tool("--simulate --mode Gray -y 20");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("P5\n1650 237\n255\n")) << run.out.substr(0, 20);
    EXPECT_EQ(run.out.size(), 16 + 1650u * 237);
    EXPECT_EQ(run.out.find("Final_PPS"), std::string::npos);
    EXPECT_EQ(run.err.find("Final_PPS"), std::string::npos) << "only with NORVEX40_DEBUG";
    EXPECT_TRUE(WorkFiles().empty());
    const ToolRun dash = Tool("--simulate --mode Lineart -y 20 --format png -o -");
    EXPECT_EQ(dash.exitCode, 0);
    EXPECT_TRUE(dash.out.starts_with("\x89PNG"));
}

TEST_F(ScanTool, SimulationKeepsItsCalibrationApartFromTheRealScanners) {
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    const std::string command = "cd '" + (dir_ / "work").string() + "' && env -u NORVEX40_APPDATA -u XDG_STATE_HOME "
                                "-u XDG_DATA_HOME HOME='" + home.string() + "' '" N40_SCAN_TOOL
                                "' --simulate --calibrate -y 20 -o a.png 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(home / ".local/state/norvex40-scan/simulated/vantro/scanner/RX410U/PixGan3.dat"));
    EXPECT_FALSE(fs::exists(home / ".local/share/vantro")) << "the real scanner's data folder is untouched";
}

TEST_F(ScanTool, UnreadableSheetImageIsABadArgument) {
    { std::ofstream(Work("notes.txt")) << "not an image\n"; }
    { std::ofstream(Work("short.pnm"), std::ios::binary) << "P5\n100 100\n255\n" << std::string(500, 'x'); }
    ToolRun run = Tool("--simulate notes.txt -o a.png");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "norvex40-scan: --simulate: cannot read the sheet image notes.txt: it is not a PNG or PNM "
                       "(P5, P6) image\n");
    run = Tool("--simulate short.pnm@200 -o a.png");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "norvex40-scan: --simulate: cannot read the sheet image short.pnm: the PNM file is truncated\n");
}

TEST_F(ScanTool, WiderWindowIsClippedWithANote) {
    const ToolRun run = Tool("--simulate --mode Gray -x 215.9 -y 10 -o a.png");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("note: the window is clipped to the RX410U's scan width of 139.7 mm"), std::string::npos)
        << run.err;
    ImageFile png;
    ASSERT_TRUE(ReadPngFile(Work("a.png"), &png));
    EXPECT_EQ(png.width, 1650);
}

// Ctrl-C while the page is read: the tool stops, exits 130 and leaves neither the file nor its
// temporary file.
TEST_F(ScanTool, InterruptLeavesNothing) {
    const std::string script = "cd '" + (dir_ / "work").string() + "'\nNORVEX40_APPDATA='" + (dir_ / "appdata").string() +
                               "' '" N40_SCAN_TOOL "' --simulate --resolution 600 -o big.tiff 2>'" +
                               (dir_ / "stderr").string() + "' & pid=$!; "
                               "for i in $(seq 2000); do ls -a | grep -q 'big.tiff.*tmp' && break; sleep 0.005; done; "
                               "kill -INT $pid; wait $pid; echo $? >'" + (dir_ / "status").string() + "'";
    { std::ofstream(dir_ / "interrupt.sh") << script << "\n"; }
    ASSERT_EQ(std::system(("bash '" + (dir_ / "interrupt.sh").string() + "'").c_str()), 0);
    EXPECT_EQ(std::atoi(test::ReadFileText(dir_ / "status").c_str()), 130) << test::ReadFileText(dir_ / "stderr");
    EXPECT_TRUE(WorkFiles().empty());
}

// Ctrl-C while the file is being written, after the page was read: the encoder stops between rows,
// the tool exits 130 and leaves neither the file nor its temporary file. The scan had already ended
// with the sheet fed out, which the tool confirms from the paper sensor before it writes; the
// interrupt comes once the tool says it is writing, and its message says that nothing was written
// (an interrupt during the scan says only "interrupted").
TEST_F(ScanTool, InterruptWhileWritingLeavesNothing) {
    for (const char* output : {"-o big.jpg --jpeg-quality 100", "--batch=page%d.jpg --jpeg-quality 100"}) {
        SCOPED_TRACE(output);
        const std::string script =
            "cd '" + (dir_ / "work").string() + "'\nNORVEX40_APPDATA='" + (dir_ / "appdata").string() + "' '" N40_SCAN_TOOL
            "' -v --simulate --resolution 600 " + output + " 2>'" + (dir_ / "stderr").string() +
            "' & pid=$!; "
            "for i in $(seq 4000); do grep -q 'norvex40-scan: writing' '" + (dir_ / "stderr").string() +
            "' && break; sleep 0.005; done; "
            "kill -INT $pid; wait $pid; echo $? >'" + (dir_ / "status").string() + "'";
        { std::ofstream(dir_ / "interrupt.sh") << script << "\n"; }
        ASSERT_EQ(std::system(("bash '" + (dir_ / "interrupt.sh").string() + "'").c_str()), 0);
        const std::string err = test::ReadFileText(dir_ / "stderr");
        EXPECT_EQ(std::atoi(test::ReadFileText(dir_ / "status").c_str()), 130) << err;
        EXPECT_NE(err.find("norvex40-scan: scan stopped; the sheet was ejected (the paper sensor is clear)\n"),
                  std::string::npos) << err;
        EXPECT_LT(err.find("the sheet was ejected"), err.find("norvex40-scan: writing")) << err;
        EXPECT_NE(err.find("norvex40-scan: interrupted; nothing was written\n"), std::string::npos) << err;
        EXPECT_TRUE(WorkFiles().empty());
    }
}

// Every file of the data folder, byte for byte.
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files[e.path().string()] = test::ReadFileText(e.path());
    }
    return files;
}

// Ctrl-C during a calibration: the pass in progress ends, the passes after it do not run, the tool
// exits 130 and the earlier calibration stays byte for byte.
TEST_F(ScanTool, InterruptDuringCalibrationKeepsTheEarlierOne) {
    const std::string calibrate = "--simulate --model PageRider\\ e3300 --calibrate -n";
    ASSERT_EQ(Tool(calibrate).exitCode, 0);
    // The earlier calibration differs from what the run would write again: one value of it changed.
    const fs::path merged = dir_ / "appdata" / "vantro" / "scanner" / "RX410U" / "5341_SIM3300.dat";
    {
        std::fstream file(merged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1001);
        file.put('\x5A');
    }
    const auto earlier = FolderContents(dir_ / "appdata");
    ASSERT_EQ(earlier.size(), 1u);
    const std::string script =
        "cd '" + (dir_ / "work").string() + "'\nNORVEX40_APPDATA='" + (dir_ / "appdata").string() + "' '" N40_SCAN_TOOL
        "' " + calibrate + " 2>'" + (dir_ / "stderr").string() + "' & pid=$!; "
        "for i in $(seq 4000); do grep -q 'calibrating: 2 of 12' '" + (dir_ / "stderr").string() +
        "' && break; sleep 0.005; done; "
        "kill -INT $pid; wait $pid; echo $? >'" + (dir_ / "status").string() + "'";
    { std::ofstream(dir_ / "interrupt.sh") << script << "\n"; }
    ASSERT_EQ(std::system(("bash '" + (dir_ / "interrupt.sh").string() + "'").c_str()), 0);
    const std::string err = test::ReadFileText(dir_ / "stderr");
    EXPECT_EQ(std::atoi(test::ReadFileText(dir_ / "status").c_str()), 130) << err;
    EXPECT_NE(err.find("norvex40-scan: interrupted; the earlier calibration is kept\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("12 of 12"), std::string::npos) << "every pass ran: " << err;
    EXPECT_TRUE(FolderContents(dir_ / "appdata") == earlier) << "the earlier calibration changed";
}

// A calibration that fails says why and exits 4; -n calibrates every model without scanning, the
// Norvex40 (whose two sides no single image holds) too.
TEST_F(ScanTool, CalibrationTellsWhyItFailedAndRunsWithoutAScan) {
    ToolRun run = Tool("--calibrate -n", "rx410@0");
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("norvex40-scan: calibration failed: no calibration sheet: the paper sensor saw none "
                           "after the colour dark pass at 300 dpi (is the feeder empty?)\n"),
              std::string::npos) << run.err;
    run = Tool("--calibrate -n --model RX720P", "rx720p@0;sheets=chart;serial=S1");
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("that is not the white calibration sheet\n"), std::string::npos) << run.err;
    EXPECT_TRUE(!fs::exists(dir_ / "appdata") || FolderContents(dir_ / "appdata").empty());

    run = Tool("--simulate --model Norvex40 --calibrate -n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(WorkFiles().empty());
    EXPECT_EQ(FolderContents(dir_ / "appdata").size(), 8u) << "the eight two-sided references";
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

TEST_F(ScanTool, FormatsOpenInTheFieldsTools) {
    ASSERT_EQ(Tool("--simulate --mode Color -y 30 -o c.png").exitCode, 0);
    EXPECT_NE(Capture("pngcheck '" + Work("c.png").string() + "'").find("OK:"), std::string::npos);
    ASSERT_EQ(Tool("--simulate --mode Gray -y 30 --jpeg-quality 70 -o g.jpg").exitCode, 0);
    EXPECT_NE(Capture("djpeg -pnm '" + Work("g.jpg").string() + "' | head -c 20").find("1650 354"), std::string::npos);
    // Three sheets into one PDF and one TIFF; line art as CCITT G4.
    ASSERT_EQ(Tool("--mode Lineart -y 30 --batch all.pdf", "rx410@0;sheets=chart,card,chart").exitCode, 0);
    const std::string pdf = Capture("pdfinfo '" + Work("all.pdf").string() + "'");
    // 1650 x 354 pixels at 300 dpi are 396 x 84.96 points.
    EXPECT_NE(pdf.find("Pages:           3\n"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("Page size:       396 x 84.96 pts"), std::string::npos) << pdf;
    EXPECT_NE(Capture("pdfimages -list '" + Work("all.pdf").string() + "'").find("ccitt"), std::string::npos);
    EXPECT_NE(Capture("pdftoppm -r 300 -f 1 -l 1 -gray '" + Work("all.pdf").string() + "' | head -c 20")
                  .find("1650 35"), std::string::npos);
    ASSERT_EQ(Tool("--mode Lineart --resolution 150 -y 30 --batch all.tiff", "rx410@0;sheets=chart,card").exitCode, 0);
    const std::string tiff = Capture("tiffinfo '" + Work("all.tiff").string() + "' 2>&1");
    EXPECT_NE(tiff.find("CCITT Group 4"), std::string::npos) << tiff;
    EXPECT_NE(tiff.find("Resolution: 150, 150 pixels/inch"), std::string::npos) << tiff;
    std::size_t pages = 0;
    for (std::size_t at = tiff.find("Image Width"); at != std::string::npos; at = tiff.find("Image Width", at + 1)) ++pages;
    EXPECT_EQ(pages, 2u);
}

// ---- The later models -------------------------------------------------------------------------

// The top arm of the chart's orientation mark in a scan: the first row within the top inch whose
// longest dark run (channel `c` below 100) is at least 0.45 inch (the arm is 0.8 inch, on a small
// sheet's compact chart 0.5; the dark strip beside a sheet is narrower); -1 when there is none. An
// upright, unmirrored page has it near the top with the run starting in the left half, and the arm
// (0.1 inch thick, 0.06 on a compact chart) solid for the rows below (a block handed over in the wrong
// row order breaks it up).
struct Arm {
    int row = -1;
    int start = -1;
    bool solid = false;
};
Arm MarkArm(const ImageFile& png, int dpi, int channel) {
    Arm arm;
    const auto longestRun = [&](int y, int* start) {
        int best = 0, run = 0;
        for (int x = 0; x < png.width; ++x) {
            run = png.At(x, y, channel) < 100 ? run + 1 : 0;
            if (run > best) {
                best = run;
                *start = x - run + 1;
            }
        }
        return best;
    };
    const int needed = dpi * 45 / 100;
    for (int y = 0; y < std::min(png.height, dpi); ++y) {
        int start = 0;
        if (longestRun(y, &start) < needed) continue;
        arm.row = y;
        arm.start = start;
        arm.solid = true;
        for (int below = y + 1; below < y + dpi * 5 / 100 && below < png.height; ++below) {
            int ignored = 0;
            if (longestRun(below, &ignored) < needed) arm.solid = false;
        }
        return arm;
    }
    return arm;
}

// Every mode at every resolution of each later model, through the built binary, on a small window:
// the file's size, depth and resolution, and at 300 dpi in colour and gray the chart upright,
// unmirrored and with its rows in order.
TEST_F(ScanTool, LaterModelsScanEveryModeAtTheirResolutions) {
    struct Case {
        const char* model;
        const char* mode;
        int dpi;
        const char* extra;
    };
    std::vector<Case> cases;
    for (const char* mode : {"Color", "Gray", "Lineart", "Infrared"}) {
        for (int dpi : {300, 600}) cases.push_back({"RX640", mode, dpi, ""});
    }
    for (const char* mode : {"Color", "Gray", "Lineart"}) {
        for (int dpi : {300, 600, 1200}) cases.push_back({"'PageRider e3300'", mode, dpi, ""});
        for (int dpi : {300, 600, 1200}) cases.push_back({"RX720P", mode, dpi, ""});
    }
    for (const Case& c : cases) {
        const std::string arguments = std::string("--simulate --model ") + c.model + " --mode " + c.mode +
                                      " --resolution " + std::to_string(c.dpi) + " " + c.extra;
        SCOPED_TRACE(arguments);
        const bool probe = c.dpi == 300 && std::string(c.mode) != "Lineart";
        // One inch across, 20 mm down; for the orientation three inches across (the chart's mark lies
        // 0.3 inch in from the sheet's edge, 0.15 inch on the RX640's small sheet).
        const std::string window = !probe ? " -x 25.4 -y 20" : " -x 76.2 -y 40";
        const ToolRun run = Tool(arguments + window + " -o scan.png");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ImageFile png;
        ASSERT_TRUE(ReadPngFile(Work("scan.png"), &png));
        EXPECT_EQ(png.width, !probe ? c.dpi : 3 * c.dpi);
        EXPECT_NEAR(png.height, c.dpi * (probe ? 157 : 79) / 100, 2);
        EXPECT_EQ(png.channels, std::string(c.mode) == "Color" ? 3 : 1);
        EXPECT_EQ(png.bitDepth, std::string(c.mode) == "Lineart" ? 1 : 8);
        EXPECT_EQ(png.Dpi(), c.dpi);
        if (!probe || std::string(c.mode) == "Infrared") continue;
        const Arm arm = MarkArm(png, c.dpi, png.channels == 3 ? 1 : 0);
        EXPECT_GT(arm.row, 0) << "the mark's arm near the top";
        EXPECT_LT(arm.row, c.dpi / 2);
        EXPECT_TRUE(arm.solid) << "rows in order";
        EXPECT_LT(arm.start, png.width / 2) << "not mirrored";
    }
    // Infrared is the RX640's only.
    const ToolRun refused = Tool("--simulate --model RX720P --mode Infrared -o a.png");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "norvex40-scan: --mode Infrared: the RX720P scans Color, Gray, Lineart only\n");
}

// The PageRider's 16-bit samples reach the files as 16 bits (PNG, PNM maxval 65535), colour in red,
// green, blue like its 8-bit scan of the same sheet, and are not 8 bits shifted; JPEG and PDF refuse.
TEST_F(ScanTool, PageRiderWritesSixteenBitFiles) {
    ASSERT_EQ(Tool("--simulate --model 'PageRider e3300' -x 76.2 -y 40 -o eight.png").exitCode, 0);
    const ToolRun run = Tool("--simulate --model 'PageRider e3300' --depth 16 -x 76.2 -y 40 -o sixteen.png");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ImageFile eight, sixteen;
    ASSERT_TRUE(ReadPngFile(Work("eight.png"), &eight));
    ASSERT_TRUE(ReadPngFile(Work("sixteen.png"), &sixteen));
    EXPECT_EQ(sixteen.bitDepth, 16);
    EXPECT_EQ(sixteen.channels, 3);
    ASSERT_EQ(sixteen.width, eight.width);
    ASSERT_EQ(sixteen.height, eight.height);
    long lowBits = 0;
    double difference = 0;
    for (int y = 0; y < sixteen.height; y += 3) {
        for (int x = 0; x < sixteen.width; x += 3) {
            for (int c = 0; c < 3; ++c) {
                lowBits += (sixteen.Sample16(x, y, c) & 0xFF) != 0;
                difference += std::abs(sixteen.At(x, y, c) - eight.At(x, y, c));
            }
        }
    }
    EXPECT_GT(lowBits, 1000) << "the low byte carries the sensor's own bits";
    const Arm arm = MarkArm(sixteen, 300, 1);
    EXPECT_TRUE(arm.solid);
    EXPECT_LT(arm.start, sixteen.width / 2);

    const ToolRun gray = Tool("--simulate --model 'PageRider e3300' --mode Gray --depth 16 -x 25.4 -y 10");
    ASSERT_EQ(gray.exitCode, 0) << gray.err;
    // 10 mm at 300 dpi: 117 lines of 300 two-byte samples.
    EXPECT_TRUE(gray.out.starts_with("P5\n300 117\n65535\n")) << gray.out.substr(0, 20);
    EXPECT_EQ(gray.out.size(), 17 + 2u * 300 * 117);
    ASSERT_EQ(Tool("--simulate --model 'PageRider e3300' --mode Gray --depth 16 -x 25.4 -y 10 -o g.tiff").exitCode, 0);
    EXPECT_NE(Capture("tiffinfo '" + Work("g.tiff").string() + "' 2>&1").find("Bits/Sample: 16"), std::string::npos);

    for (const char* output : {"-o a.jpg", "-o a.pdf", "--batch=p%d.jpg"}) {
        SCOPED_TRACE(output);
        const ToolRun refused = Tool(std::string("--simulate --model 'PageRider e3300' --depth 16 ") + output);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("--depth 16: "), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("holds 8 bits per sample only; write PNG, PNM or TIFF"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(Tool("--simulate --model RX640 --depth 16 -o a.png").err,
              "norvex40-scan: --depth 16: the RX640 scans 8 bits per sample only\n");
}

double ColumnSpread(const std::string& pnm) {
    std::istringstream in(pnm);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    const std::string pixels = pnm.substr(static_cast<std::size_t>(in.tellg()));
    if (magic != "P5" || w < 30 || h < 1 || pixels.size() < static_cast<std::size_t>(w) * h) return 1e9;
    std::vector<double> columns;
    for (int x = 12; x < w - 12; ++x) {
        double sum = 0;
        for (int y = 0; y < h; ++y) sum += static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * w + x]);
        columns.push_back(sum / h);
    }
    double mean = 0;
    for (double c : columns) mean += c / columns.size();
    double worst = 0;
    for (double c : columns) worst = std::max(worst, std::abs(c - mean));
    return worst;
}

// The RX640 keeps its calibration in its flash memory, which a simulation keeps in the data folder: a
// second run (another process) with the same folder scans a white sheet flat, one without it does not.
TEST_F(ScanTool, Rx640CalibrationSurvivesTheRun) {
    const ToolRun calibrated = Tool("--simulate --model RX640 --calibrate -n");
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    EXPECT_NE(calibrated.err.find("take the calibration sheet out of the entry"), std::string::npos) << calibrated.err;
    const fs::path flash = dir_ / "appdata" / "rx640-flash.bin";
    ASSERT_TRUE(fs::exists(flash));
    const std::string kept = "rx640@0;sheets=white;serial=SIM0640;flash=" + flash.string();
    const ToolRun flat = Tool("--model RX640 --mode Gray -y 30", kept);
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_EQ(flat.err.find("not calibrated"), std::string::npos) << flat.err;
    const ToolRun streaked = Tool("--model RX640 --mode Gray -y 30", "rx640@0;sheets=white;serial=SIM0640");
    ASSERT_EQ(streaked.exitCode, 0) << streaked.err;
    const double flatSpread = ColumnSpread(flat.out), streakedSpread = ColumnSpread(streaked.out);
    std::printf("RX640 white, worst column from the mean: %.2f calibrated in an earlier run, %.2f without\n",
                flatSpread, streakedSpread);
    EXPECT_LE(flatSpread, 2.0);
    EXPECT_GT(streakedSpread, 5.0);
    // A sheet comes back out through the entry: a batch waits for the next one to go in, and ends when
    // none comes.
    const ToolRun batch = Tool("--simulate --model RX640 --batch");
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_NE(batch.err.find("1 sheet scanned; the feeder is empty"), std::string::npos) << batch.err;
}

// Two sides: the RX720P and the Norvex40 write front and back of every sheet, in page order, named
// from the batch pattern; the sides differ and come out upright, unmirrored and not swapped (the
// front's chart mark lies 0.25 inch down, the back card's 0.12 inch). The Norvex40 scans nothing
// else; calibration works for both.
TEST_F(ScanTool, DuplexBatchWritesFrontThenBackOfEverySheet) {
    ToolRun run = Tool("--simulate --model RX720P --source Duplex --batch");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"out1.png", "out2.png"}));
    EXPECT_NE(run.err.find("sheet 1 front: out1.png\nnorvex40-scan: sheet 1 back: out2.png\n"), std::string::npos) << run.err;

    // A back of its own: a Letter sheet at 50 dpi, white with a 1.2-inch bar 0.6 inch down, 0.3 inch
    // from its left edge; the front's chart mark lies 0.25 inch down.
    {
        std::ofstream bar(Work("bar.pnm"), std::ios::binary);
        bar << "P5\n425 550\n255\n";
        for (int y = 0; y < 550; ++y) {
            for (int x = 0; x < 425; ++x) bar.put(static_cast<char>(y >= 30 && y < 35 && x >= 15 && x < 75 ? 20 : 230));
        }
    }
    run = Tool("--model RX720P --source Duplex --mode Gray -y 40 --batch=s%02d.png --batch-start 5",
               "rx720p@0;sheets=chart|bar.pnm@50,bar.pnm@50|chart");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"bar.pnm", "out1.png", "out2.png", "s05.png", "s06.png", "s07.png",
                                                     "s08.png"}));
    const char* names[] = {"s05.png", "s06.png", "s07.png", "s08.png"};
    int armRows[4] = {};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        ImageFile side;
        ASSERT_TRUE(ReadPngFile(Work(names[i]), &side));
        const Arm arm = MarkArm(side, 300, 0);
        EXPECT_TRUE(arm.solid);
        EXPECT_LT(arm.start, side.width / 2) << "not mirrored";
        armRows[i] = arm.row;
    }
    // Sheet 1: the chart's front, the bar's back; sheet 2 the other way round. 0.35 inch apart.
    EXPECT_NEAR(armRows[1] - armRows[0], 105, 4) << "sheet 1: the front is the chart";
    EXPECT_NEAR(armRows[2] - armRows[3], 105, 4) << "sheet 2: the front is the bar";

    // Line art: the RX720P's own packed bits; both sides and colour also into one PDF, in page order.
    run = Tool("--model RX720P --source Duplex --mode Lineart -y 40 --batch=l%d.png", "rx720p@0;sheets=chart|bar.pnm@50");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ImageFile front, back;
    ASSERT_TRUE(ReadPngFile(Work("l1.png"), &front));
    ASSERT_TRUE(ReadPngFile(Work("l2.png"), &back));
    EXPECT_EQ(front.bitDepth, 1);
    EXPECT_NEAR(MarkArm(back, 300, 0).row - MarkArm(front, 300, 0).row, 105, 4);
    run = Tool("--model RX720P --source Duplex -y 30 --batch all.pdf", "rx720p@0;sheets=chart|card,chart");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(Capture("pdfinfo '" + Work("all.pdf").string() + "'").find("Pages:           4\n"), std::string::npos);

    // The Norvex40: two-sided by default, in every mode at 300 and 600 dpi; line art comes as gray
    // and is thresholded here.
    for (const char* mode : {"Color", "Gray", "Lineart"}) {
        for (int dpi : {300, 600}) {
            const std::string arguments = std::string("--model Norvex40 --mode ") + mode +
                                          " --resolution " + std::to_string(dpi) + " -y 40 --batch=n%d.png";
            SCOPED_TRACE(arguments);
            run = Tool(arguments, "norvex40@0;sheets=chart|bar.pnm@50");
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ImageFile n1, n2;
            ASSERT_TRUE(ReadPngFile(Work("n1.png"), &n1));
            ASSERT_TRUE(ReadPngFile(Work("n2.png"), &n2));
            EXPECT_FALSE(fs::exists(Work("n3.png")));
            // As wide as the card the reader takes the sheet for, to what the scanner sees of it.
            EXPECT_GE(n1.width, dpi * 213 / 100);
            EXPECT_LE(n1.width, dpi * 216 / 100);
            EXPECT_EQ(n1.bitDepth, std::string(mode) == "Lineart" ? 1 : 8);
            // The back is the bar, upright; the front the chart's right part (the sensor sees the
            // front from below, from the sheet's right edge).
            const Arm arm = MarkArm(n2, dpi, n2.channels == 3 ? 1 : 0);
            EXPECT_TRUE(arm.solid);
            EXPECT_LT(arm.start, n2.width / 2);
            double difference = 0;
            for (int y = 0; y < std::min(n1.height, n2.height); y += 4) {
                for (int x = 0; x < n1.width; x += 4) difference += std::abs(n1.At(x, y, 0) - n2.At(x, y, 0));
            }
            EXPECT_GT(difference / (n1.width / 4.0 * n1.height / 4.0), 10.0) << "front and back differ";
        }
    }
    run = Tool("--simulate --model Norvex40 --source Simplex -o a.png");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "norvex40-scan: --source Simplex: the Norvex40 scans both sides of a sheet only; use --source "
                       "Duplex (its default)\n");
    run = Tool("--simulate --model RX720P --source Duplex -o a.png");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("a sheet gives two pages"), std::string::npos) << run.err;
    EXPECT_EQ(Tool("--simulate --model RX640 --source Duplex -o a.pdf").exitCode, 1);

    // Calibration, then a white sheet flat on both sides.
    for (const char* model : {"RX720P", "Norvex40"}) {
        SCOPED_TRACE(model);
        // The RX720P's window kept inside the Letter sheet, whose edges it sees; the Norvex40's is narrower.
        const std::string window = model == std::string("RX720P") ? " -l 25 -x 150" : "";
        run = Tool(std::string("--calibrate --model ") + model + " --source Duplex --mode Gray -y 30" + window + " --batch=w%d.png",
                   std::string(model == std::string("RX720P") ? "rx720p" : "norvex40") + "@0;sheets=white,white");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const char* name : {"w1.png", "w2.png"}) {
            ImageFile png;
            ASSERT_TRUE(ReadPngFile(Work(name), &png));
            const double spread = WorstColumn(png, 0);
            std::printf("%s %s: calibrated white, worst column from the mean %.2f\n", model, name, spread);
            EXPECT_LE(spread, 2.0) << name;
        }
    }
}

// ---- Pages as users get them ------------------------------------------------------------------------

// Every model's page is as long as its sheet: a Letter sheet (11 in) at 300 dpi gives 3300 rows, to a
// row on the short side and no more than 0.05 in past the sheet's end, one side and both.
TEST_F(ScanTool, EveryModelsPageIsAsLongAsItsSheet) {
    const struct {
        const char* arguments;
        const char* simulator;
    } cases[] = {
        {"--model RX410U -o p1.pnm", "rx410@0;sheets=chart"},
        {"--model RX640 -o p1.pnm", "rx640@0;sheets=chart"},
        {"--model 'PageRider e3300' -o p1.pnm", "pagerider@0;sheets=chart"},
        {"--model RX720P -o p1.pnm", "rx720p@0;sheets=chart"},
        {"--model RX720P --source Duplex --batch=p%d.pnm", "rx720p@0;sheets=chart|chart"},
        {"--model Norvex40 --batch=p%d.pnm", "norvex40@0;sheets=chart|chart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Tool(std::string("--mode Gray ") + c.arguments, c.simulator);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        int w = 0, h = 0;
        std::istringstream header(test::ReadFileText(Work("p1.pnm")));
        std::string magic;
        header >> magic >> w >> h;
        EXPECT_GE(h, 3299);
        EXPECT_LE(h, 3300 + 15);
    }
}

// After a calibration the RX640 hands the white sheet back out of its entry; once the person there has
// taken it out, the next sheet goes in and is the page. A batch waits for each sheet in the entry. Told
// to leave the calibration sheet where it is, nobody puts the page in: the run fails and says why.
TEST_F(ScanTool, Rx640TakesEverySheetBackAndWaitsForTheNext) {
    ToolRun run = Tool("--model RX640 --calibrate --mode Gray -y 40 -o page.png", "rx640@0;sheets=white,chart");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ImageFile png;
    ASSERT_TRUE(ReadPngFile(Work("page.png"), &png));
    EXPECT_NEAR(MarkTopRow(png, 0.3, 0), 74.5, 0.75) << "the chart, not the white calibration sheet";

    run = Tool("--model RX640 --mode Gray -y 40 --batch=s%d.png", "rx640@0;sheets=chart,card,chart");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("3 sheets scanned"), std::string::npos) << run.err;
    const double markTop[] = {74.5, 35.5, 74.5};  // the Letter chart's mark 0.25 in down, the card's 0.12
    for (int sheet = 1; sheet <= 3; ++sheet) {
        SCOPED_TRACE(sheet);
        ASSERT_TRUE(ReadPngFile(Work("s" + std::to_string(sheet) + ".png"), &png));
        EXPECT_NEAR(MarkTopRow(png, sheet == 2 ? 0.15 : 0.3, 0), markTop[sheet - 1], 0.75);
    }

    run = Tool("--model RX640 --calibrate -y 40 -o kept.png", "rx640@0;sheets=white,chart;entry=keep");
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("no sheet came into the entry after the calibration"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Work("kept.png")));
}

// The window lies where it was asked, from the sheet's top-left corner, at every resolution of every
// model: -l 5.08 -t 2.54 (0.2 and 0.1 in) puts the Letter chart's mark (0.3 in in, 0.25 in down) 0.1 in
// from the image's left edge and 0.15 in from its top. A window further down starts further down. One
// past the longest sheet is refused with the range, one past this sheet's end fails.
TEST_F(ScanTool, TheWindowIsWhereItWasAsked) {
    const struct {
        const char* model;
        const char* simulator;
        std::vector<int> resolutions;
    } models[] = {
        {"RX410U", "rx410@0;sheets=chart", {150, 300, 600}},
        {"RX640", "rx640@0;sheets=chart", {150, 300, 600}},
        {"'PageRider e3300'", "pagerider@0;sheets=chart", {150, 300, 600, 1200}},
        {"RX720P", "rx720p@0;sheets=chart", {150, 300, 600, 1200}},
    };
    for (const auto& m : models) {
        for (const int dpi : m.resolutions) {
            const std::string arguments = std::string("--model ") + m.model + " --mode Gray --resolution " +
                                          std::to_string(dpi) + " --sheet-width 215.9 -l 5.08 -t 2.54 -x 40 -y 20 -o w.png";
            SCOPED_TRACE(arguments);
            const ToolRun run = Tool(arguments, m.simulator);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ImageFile png;
            ASSERT_TRUE(ReadPngFile(Work("w.png"), &png));
            EXPECT_EQ(png.width, dpi * 157 / 100) << "40 mm: 157 hundredths of an inch";
            const Arm arm = MarkArm(png, dpi, 0);
            EXPECT_NEAR(arm.row, 0.15 * dpi, 1.0) << "the mark's top, rows";
            EXPECT_NEAR(arm.start, 0.1 * dpi, 1.0) << "the mark's left end, columns";
        }
    }
    // Further down is further down, on the models whose set-up feeds a longer way fast.
    for (const char* simulator : {"rx640@0;sheets=chart", "rx720p@0;sheets=chart"}) {
        SCOPED_TRACE(simulator);
        std::string model = simulator;
        model = model.substr(0, model.find('@'));
        double rows[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::string top = k == 0 ? "15" : "20";
            const ToolRun run = Tool("--model " + model + " --mode Gray -t " + top + " -y 20 -o t.png", simulator);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ImageFile png;
            ASSERT_TRUE(ReadPngFile(Work("t.png"), &png));
            // The grey ramp's top, an inch down the chart: the first dark row across its second step,
            // right of the orientation mark.
            rows[k] = -1;
            for (int y = 0; y < png.height && rows[k] < 0; ++y) {
                for (int x = 240; x < 300; ++x) {
                    if (png.At(x, y, 0) < 100) {
                        rows[k] = y;
                        break;
                    }
                }
            }
        }
        // 5 mm further down: 59 rows at 300 dpi fewer to the same feature.
        EXPECT_NEAR(rows[0] - rows[1], 5 / 25.4 * 300, 1.5);
    }
    const ToolRun far = Tool("--model RX410U -t 3000 -o f.png", "rx410@0;sheets=chart");
    EXPECT_EQ(far.exitCode, 1);
    EXPECT_EQ(far.err,
              "norvex40-scan: -t: the top edge 3000.0 mm lies past the longest sheet the RX410U takes (0 to 2641.6 mm)\n");
    // Past the sheet's end: no sheet came under the window (the sheet went by the sensor during the
    // feed to the window).
    const ToolRun past = Tool("--model RX410U -t 300 -o f.png", "rx410@0;sheets=chart");
    EXPECT_EQ(past.exitCode, 4);
    EXPECT_NE(past.err.find("the sheet ends before the window's top edge at 300.0 mm"), std::string::npos) << past.err;
    EXPECT_FALSE(fs::exists(Work("f.png")));
    // A window that starts less than a block past the Letter sheet's end (279.4 mm): the sheet came,
    // and ended before the window's first row.
    const ToolRun beyond = Tool("--model 'PageRider e3300' -t 280 -o f.png", "pagerider@0;sheets=chart");
    EXPECT_EQ(beyond.exitCode, 4);
    EXPECT_NE(beyond.err.find("past the end of the sheet at 279.4 mm"), std::string::npos) << beyond.err;
    EXPECT_FALSE(fs::exists(Work("f.png")));
}

// Each model's simulated sheet fits it and shows its orientation mark at the top left, the Norvex40's
// (an ID card) too, on both sides.
TEST_F(ScanTool, EachModelsSimulatedSheetFitsIt) {
    for (const char* model : {"RX410U", "'Business Card'", "RX640", "'PageRider e3300'", "RX720P", "Norvex40"}) {
        SCOPED_TRACE(model);
        const bool twoSided = std::string(model) == "Norvex40";
        const bool card = std::string(model) == "'Business Card'";
        const int dpi = card ? 600 : 150;
        // The card scanner's slot is wider than its 2 in card: the window stays on the card, so that
        // the dark backing beside it is not taken for the mark's arm.
        const ToolRun run = Tool(std::string("--simulate --model ") + model + " --resolution " + std::to_string(dpi) +
                                 (card ? " -x 50" : "") +
                                 (twoSided ? " --batch=side%d.png" : " -o side1.png"));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (int side = 1; side <= (twoSided ? 2 : 1); ++side) {
            ImageFile png;
            ASSERT_TRUE(ReadPngFile(Work("side" + std::to_string(side) + ".png"), &png));
            const Arm arm = MarkArm(png, dpi, png.channels == 3 ? 1 : 0);
            EXPECT_GT(arm.row, 0) << "side " << side << ": no orientation mark";
            EXPECT_LT(arm.row, dpi / 3) << "side " << side;
            EXPECT_LT(arm.start, dpi / 3) << "side " << side << ": the mark at the top left";
        }
    }
}

// The help text is kept once (tools/norvex40-scan/usage.txt): --help prints it, README shows it line
// for line, and the manual page is made from it.
TEST_F(ScanTool, ReadmeAndTheManualPageAreTheHelp) {
    const std::string readme = test::ReadFileText(fs::path(N40_SOURCE_DIR) / "README.md");
    const ToolRun help = Tool("--help");
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, test::ReadFileText(fs::path(N40_SOURCE_DIR) / "tools" / "norvex40-scan" / "usage.txt"));
    EXPECT_NE(readme.find("```\n" + help.out + "```"), std::string::npos) << "README's norvex40-scan block differs";
    EXPECT_EQ(readme.find("sudo ./"), std::string::npos) << "set-up commands work as root without sudo";

    std::string problem;
    const std::string page = scantool::ManualPage(help.out, &problem);
    ASSERT_FALSE(page.empty()) << problem;
    const fs::path installed = fs::path(N40_SOURCE_DIR) / "packaging" / "man" / "norvex40-scan.1";
    if (std::getenv("N40_UPDATE_MANUAL_PAGE")) std::ofstream(installed, std::ios::binary) << page;
    EXPECT_EQ(test::ReadFileText(installed), page)
        << "the manual page is not the help's: N40_UPDATE_MANUAL_PAGE=1 test_tool --gtest_filter='*ManualPage*' "
           "writes it";
    // What the page must tell, whatever the wording: every exit code, every format, each option.
    for (const char* text : {"130 interrupted", "4 scan or", ".pnm, .tiff, .png, .jpeg, .pdf, .bmp",
                             "default 300 (Business Card 600)"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    std::size_t options = 0;
    const std::string entry = ".TP\n.B \\-";
    for (std::size_t at = page.find(entry); at != std::string::npos; at = page.find(entry, at + 1)) ++options;
    EXPECT_GE(options, 30u) << page;
}

}  // namespace
}  // namespace n40::test
