// The SANE backend through the real scanimage (taken alone from its package), run by
// run-scanimage.sh against the simulated scanners: the device list, every model's options, every
// mode and resolution, batches, both sides, the window, Ctrl-C during a page, an empty feeder and
// the calibrate button. Pages are checked against the sheets' geometry and against the pages that
// norvex40-scan makes of the same sheets, which the simulator scans alike run after run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/files.h"
#include "support/sim_fixture.h"

#if !defined(N40_RUN_SCANIMAGE) || !defined(N40_SCANIMAGE) || !defined(N40_SANE_LIBDIR) || !defined(N40_SCAN_TOOL)
#error "the build names the helper script, scanimage, the backend's folder and norvex40-scan"
#endif
#ifndef N40_SANE_PRELOAD
#define N40_SANE_PRELOAD ""
#endif
#ifndef N40_SANE_STRIDE
#define N40_SANE_STRIDE 1
#endif

namespace n40::test {
namespace {
namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// A PNM page as scanimage and norvex40-scan write it: P4 (1 bit, set black), P5 or P6.
struct Page {
    char kind = 0;  // '4', '5' or '6'
    int width = 0;
    int height = 0;
    int maxval = 0;
    std::vector<std::uint8_t> samples;
    std::size_t rowBytes = 0;
    int Gray(int x, int y) const { return samples[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x)]; }
};

std::optional<Page> ReadPnm(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '5' && bytes[1] != '6')) return {};
    Page page;
    page.kind = static_cast<char>(bytes[1]);
    std::size_t at = 2;
    int values[3] = {0, 0, 0};
    for (int v = 0; v < (page.kind == '4' ? 2 : 3); ++v) {
        for (;;) {
            while (at < bytes.size() && std::isspace(bytes[at])) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        while (at < bytes.size() && std::isdigit(bytes[at]) && values[v] < 1000000) values[v] = values[v] * 10 + (bytes[at++] - '0');
    }
    ++at;
    page.width = values[0];
    page.height = values[1];
    page.maxval = page.kind == '4' ? 1 : values[2];
    const std::size_t sample = page.maxval > 255 ? 2 : 1;
    page.rowBytes = page.kind == '4' ? (static_cast<std::size_t>(page.width) + 7) / 8
                                     : static_cast<std::size_t>(page.width) * (page.kind == '6' ? 3 : 1) * sample;
    if (at > bytes.size() || bytes.size() - at != page.rowBytes * static_cast<std::size_t>(page.height)) return {};
    page.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    // The bits past a line-art row's last pixel are no pixel's (norvex40-scan sets them).
    if (const int spare = page.kind == '4' ? (8 - page.width % 8) % 8 : 0) {
        for (std::size_t end = page.rowBytes - 1; end < page.samples.size(); end += page.rowBytes) {
            page.samples[end] &= static_cast<std::uint8_t>(0xFF << spare);
        }
    }
    return page;
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Scanimage : public testing::Test {
protected:
    void SetUp() override {
        std::error_code missing;
        if (!fs::exists(N40_SCANIMAGE, missing)) {
            if (std::getenv("N40_REQUIRE_FRONTENDS")) FAIL() << "no scanimage at " N40_SCANIMAGE;
            GTEST_SKIP() << "no scanimage at " N40_SCANIMAGE " (scripts/fetch-frontends.sh build/frontends fetches it)";
        }
        fs::create_directories(dir_ / "work");
    }

    // Runs `command` (shell words) in the work folder with the simulator setting, a data folder of
    // this test's own, and the backend's debug output at `debug`.
    Ran Shell(const std::string& command, const std::string& simulator, int debug = 0) {
        const std::string line = "cd " + Quoted((dir_ / "work").string()) + " && NORVEX40_APPDATA=" +
                                 Quoted((dir_ / "appdata").string()) + " NORVEX40_SIM=" + Quoted(simulator) +
                                 " SANE_DEBUG_NORVEX40=" + std::to_string(debug) + " N40_SANE_LIBDIR=" +
                                 Quoted(N40_SANE_LIBDIR) + " N40_SCANIMAGE=" + Quoted(N40_SCANIMAGE) +
                                 " N40_SANE_PRELOAD=" + Quoted(N40_SANE_PRELOAD) + " " + command + " >" +
                                 Quoted((dir_ / "out").string()) + " 2>" + Quoted((dir_ / "err").string());
        const int status = std::system(line.c_str());
        Ran run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFileText(dir_ / "out");
        run.err = ReadFileText(dir_ / "err");
        return run;
    }
    Ran Frontend(const std::string& arguments, const std::string& simulator, int debug = 0) {
        return Shell(Quoted(N40_RUN_SCANIMAGE) + " " + arguments, simulator, debug);
    }
    // Every sheet of the feeder through scanimage, as PNM pages in the folder `name`.
    std::vector<Page> Pages(const std::string& name, const std::string& arguments, const std::string& simulator) {
        fs::remove_all(Work(name));
        const Ran run = Frontend("--pages " + name + " " + arguments, simulator);
        EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
        return Read(name, "page");
    }
    // The same sheets through norvex40-scan: a batch, or one sheet alone (`batch` false; the tool
    // has no batch without prompts on a model that hands each sheet back).
    std::vector<Page> ToolPages(const std::string& name, const std::string& arguments, const std::string& simulator,
                                bool batch = true) {
        fs::remove_all(Work(name));
        fs::create_directories(Work(name));
        const std::string output = batch ? " --batch=" + name + "/page%d.pnm" : " -o " + name + "/page1.pnm";
        const Ran run = Shell(Quoted(N40_SCAN_TOOL) + " " + arguments + output, simulator);
        EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
        return Read(name, "page");
    }
    std::vector<Page> Read(const std::string& name, const std::string& stem) {
        std::vector<Page> pages;
        for (int n = 1; fs::exists(Work(name) / (stem + std::to_string(n) + ".pnm")); ++n) {
            std::optional<Page> page = ReadPnm(Work(name) / (stem + std::to_string(n) + ".pnm"));
            EXPECT_TRUE(page) << name << " page " << n << " is not a whole PNM file";
            if (page) pages.push_back(std::move(*page));
        }
        return pages;
    }
    fs::path Work(const std::string& name) const { return dir_ / "work" / name; }

    TempFolder folder_{"sane-scanimage"};
    const fs::path dir_ = folder_.path();
};

// One of each of the six designs, behind a foreign device, at the indexes that name them.
constexpr char kFarm[] = "foreign@0;rx410@1;business-card@2;rx720p@3;pagerider@4;norvex40@5;rx640@6";

// A page ends with its sheet (`inches` long): never before the trailing edge, and past it at most
// the rows read between two readings of the paper sensor (a block of at most 0.02 inch) and the line
// the scanner was making when the edge went by.
void ExpectTheSheetsLength(int rows, double inches, int dpi) {
    EXPECT_GE(rows, std::floor(inches * dpi) - 1) << "the page ends before the sheet";
    EXPECT_LE(rows, inches * dpi + dpi / 50 + 1) << "the page runs past the sheet";
}

TEST_F(Scanimage, ListsEveryScannerUnderItsStableName) {
    Ran run = Frontend("-L", kFarm);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "device `norvex40:sim:1' is a Vantro RX410U sheetfed scanner\n"
              "device `norvex40:sim:2' is a Vantro Business Card sheetfed scanner\n"
              "device `norvex40:sim:3' is a Vantro RX720P sheetfed scanner\n"
              "device `norvex40:sim:4' is a Vantro PageRider e3300 sheetfed scanner\n"
              "device `norvex40:sim:5' is a Vantro Norvex40 sheetfed scanner\n"
              "device `norvex40:sim:6' is a Vantro RX640 sheetfed scanner\n");
    run = Frontend("-L", "foreign@0");
    EXPECT_NE(run.out.find("No scanners were identified"), std::string::npos) << run.out;
    run = Frontend("-d norvex40:sim:0 -n", kFarm);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("Invalid argument"), std::string::npos) << run.err;
}

// What -A shows of each model: the model table's modes, resolutions, depths, sources and window.
TEST_F(Scanimage, DescribesEachModelsOwnOptions) {
    struct Case {
        const char* device;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"norvex40:sim:1",
         {"--mode Color|Gray|Lineart|Infrared [Color]", "--resolution 50|75|100|150|200|300|600dpi [300]",
          "--depth 8bit [8]", "--source ADF [ADF]", "--threshold 0..255 (in steps of 1) [inactive]",
          "-l 0..139.7mm [0]", "-t 0..2641.6mm [0]", "-x 0..139.7mm [139.7]", "-y 0..2641.6mm [2641.6]",
          "--scan[=(yes|no)] [no] [hardware]", "--page-loaded[=(yes|no)] [no] [hardware]", "--calibrate [advanced]"}},
        {"norvex40:sim:2", {"--mode Color|Gray|Lineart|Infrared [Color]", "--resolution 600dpi [600]", "-x 0..61.976mm [61.976]"}},
        {"norvex40:sim:3",
         {"--mode Color|Gray|Lineart [Color]", "--resolution 50|75|100|150|200|300|600|1200dpi [300]",
          "--source ADF|ADF Duplex [ADF]", "-x 0..216.408mm [216.408]"}},
        {"norvex40:sim:4",
         {"--mode Color|Gray|Lineart [Color]", "--resolution 50|75|100|150|200|300|600|1200dpi [300]",
          "--depth 8|16bit [8]", "--source ADF [ADF]", "-x 0..217.678mm [217.678]"}},
        {"norvex40:sim:5",
         {"--mode Color|Gray|Lineart [Color]", "--resolution 50|75|100|150|200|300|600|1200dpi [300]",
          "--source ADF Duplex [ADF Duplex]", "-x 0..54.864mm [54.864]"}},
        {"norvex40:sim:6",
         {"--mode Color|Gray|Lineart|Infrared [Color]", "--resolution 50|75|100|150|200|300|600dpi [300]",
          "--source ADF [ADF]", "-x 0..134.112mm [134.112]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const Ran run = Frontend(std::string("-A -d ") + c.device, kFarm);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& line : c.lines) EXPECT_NE(run.out.find("    " + line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
}

// Every mode at every resolution of every model, on a 10 mm square of the chart (0.39 inch: the
// window's pixels and lines are resolution x 39 / 100). At each model's default resolution the
// page is byte for byte the tool's.
TEST_F(Scanimage, ScansEveryModeAtEveryResolutionOfEveryModel) {
    struct Model {
        int index;
        const char* name;
        std::vector<const char*> modes;
        std::vector<int> resolutions;
        bool sixteen;
        bool duplexOnly;
        int defaultResolution;
    };
    const std::vector<int> upTo600 = {50, 75, 100, 150, 200, 300, 600};
    const std::vector<int> upTo1200 = {50, 75, 100, 150, 200, 300, 600, 1200};
    const Model models[] = {
        {1, "RX410U", {"Color", "Gray", "Lineart", "Infrared"}, upTo600, false, false, 300},
        {2, "Business Card", {"Color", "Gray", "Lineart", "Infrared"}, {600}, false, false, 600},
        {3, "RX720P", {"Color", "Gray", "Lineart"}, upTo1200, false, false, 300},
        {4, "PageRider e3300", {"Color", "Gray", "Lineart"}, upTo1200, true, false, 300},
        {5, "Norvex40", {"Color", "Gray", "Lineart"}, upTo1200, false, true, 300},
        {6, "RX640", {"Color", "Gray", "Lineart", "Infrared"}, upTo600, false, false, 300},
    };
    int scans = 0, compared = 0, counter = 0;
    for (const Model& m : models) {
        for (const char* mode : m.modes) {
            for (const int depth : {8, 16}) {
                if (depth == 16 && (!m.sixteen || std::string(mode) == "Lineart")) continue;
                for (const int dpi : m.resolutions) {
                    // The sanitizer build takes a sample of the cases (the compared ones always).
                    const bool compare = dpi == m.defaultResolution;
                    if (!compare && counter++ % N40_SANE_STRIDE != 0) continue;
                    const std::string settings = std::string("--mode ") + mode + " --resolution " + std::to_string(dpi) +
                                                 (depth == 16 ? " --depth 16" : "") + " -x 10 -y 10";
                    SCOPED_TRACE(std::string(m.name) + " " + settings);
                    const std::string farm = std::string(kFarm) + ";sheets=chart";
                    const std::vector<Page> pages =
                        Pages("m", "-d norvex40:sim:" + std::to_string(m.index) + " " + settings, farm);
                    ++scans;
                    ASSERT_EQ(pages.size(), m.duplexOnly ? 2u : 1u);
                    for (const Page& page : pages) {
                        EXPECT_EQ(page.kind, std::string(mode) == "Color" ? '6' : std::string(mode) == "Lineart" ? '4' : '5');
                        EXPECT_EQ(page.maxval, std::string(mode) == "Lineart" ? 1 : depth == 16 ? 65535 : 255);
                        EXPECT_EQ(page.width, dpi * 39 / 100);
                        EXPECT_EQ(page.height, dpi * 39 / 100);
                    }
                    if (!compare) continue;
                    const std::vector<Page> tool = ToolPages(
                        "t", std::string("--model '") + m.name + "' -d usbscan" + std::to_string(m.index) + " " + settings, farm,
                        m.duplexOnly);
                    ASSERT_EQ(tool.size(), pages.size());
                    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(tool[i].samples == pages[i].samples) << "page " << i + 1;
                    ++compared;
                }
            }
        }
    }
    RecordProperty("scans", scans);
    EXPECT_EQ(compared, 23);
    if (N40_SANE_STRIDE == 1) {
        EXPECT_EQ(scans, 148);
    }
}

// A batch takes every sheet until the feeder is empty: the chart (Letter), the business card and
// the A4 chart, each the RX410's scan width (5.50 inches) and its sheet's whole length, and each the
// tool's page of that sheet.
TEST_F(Scanimage, BatchScansUntilTheFeederIsEmpty) {
    const std::string sheets = "rx410@0;sheets=chart,card,chart-a4";
    const std::vector<Page> pages = Pages("b", "--mode Color", sheets);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_NE(ReadFileText(dir_ / "err").find("Batch terminated, 3 pages scanned"), std::string::npos);
    const double lengths[] = {11.0, 2.0, 11.69};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("sheet " + std::to_string(i + 1));
        EXPECT_EQ(pages[i].width, 1650);
        ExpectTheSheetsLength(pages[i].height, lengths[i], 300);
    }
    const std::vector<Page> tool = ToolPages("t", "--mode Color", sheets);
    ASSERT_EQ(tool.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(tool[i].samples == pages[i].samples) << "sheet " << i + 1;
}

// Both sides: front then back of every sheet as consecutive images; the chart's front is paper
// beyond 4 inches, the card on its back is not.
TEST_F(Scanimage, DuplexGivesFrontThenBackOfEverySheet) {
    const std::string sheets = "rx720p@0;sheets=chart|card,chart|card";
    const std::vector<Page> pages = Pages("d", "--source 'ADF Duplex' --mode Gray --resolution 100 -y 100", sheets);
    ASSERT_EQ(pages.size(), 4u);
    auto rightMean = [](const Page& p) {
        double sum = 0;
        int n = 0;
        for (int y = 20; y < p.height; ++y) {
            for (int x = 450; x < 700; ++x, ++n) sum += p.Gray(x, y);
        }
        return sum / n;
    };
    for (std::size_t sheet = 0; sheet < 2; ++sheet) {
        const Page& front = pages[2 * sheet];
        const Page& back = pages[2 * sheet + 1];
        // The default window (8.52 inches) reaches past what the RX720P sees at 100 dpi: the page
        // is cut at its right edge, and holds the whole Letter sheet.
        EXPECT_EQ(front.width, 851);
        EXPECT_EQ(front.height, 394);  // 100 mm: 3.94 inches
        EXPECT_EQ(back.width, front.width);
        EXPECT_EQ(back.height, front.height);
        EXPECT_GT(rightMean(front), rightMean(back) + 40) << "sheet " << sheet + 1;
    }
    const std::vector<Page> tool = ToolPages("t", "--model RX720P --source Duplex --mode Gray --resolution 100 -y 100", sheets);
    ASSERT_EQ(tool.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(tool[i].samples == pages[i].samples) << "page " << i + 1;
}

// The window: its size in pixels in every mode, and the page the tool makes of it.
TEST_F(Scanimage, TheWindowPlacesAndSizesThePage) {
    const std::string sheets = "rx410@0;sheets=chart";
    for (const char* mode : {"Color", "Gray", "Lineart"}) {
        SCOPED_TRACE(mode);
        const std::string settings = std::string("--mode ") + mode + " --resolution 150 -l 25.4 -t 25.4 -x 25.4 -y 50.8";
        const std::vector<Page> pages = Pages("w", settings, sheets);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].width, 150);
        EXPECT_EQ(pages[0].height, 300);
        const std::vector<Page> tool = ToolPages("t", settings, sheets);
        ASSERT_EQ(tool.size(), 1u);
        EXPECT_TRUE(tool[0].samples == pages[0].samples);
    }
}

// Ctrl-C in the middle of a page: scanimage cancels, the backend ends the page at its next block
// and ejects the sheet (an 18-inch sheet at 600 dpi, 10800 lines, gives the signal time to land).
TEST_F(Scanimage, InterruptDuringAPageCancelsItAndEjectsTheSheet) {
    const fs::path sheet = dir_ / "long.pgm";
    {
        std::ofstream out(sheet, std::ios::binary);
        out << "P5\n300 5400\n255\n";
        std::vector<char> row(300);
        for (int y = 0; y < 5400; ++y) {
            for (int x = 0; x < 300; ++x) row[static_cast<std::size_t>(x)] = static_cast<char>(y % 50 < 25 ? 40 : 220);
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    const std::string script =
        Quoted(N40_RUN_SCANIMAGE) + " --resolution 600 -o page.pnm 2>run.err & pid=$!; "
        "for i in $(seq 2000); do grep -q 'the sheet is in' run.err 2>/dev/null && break; sleep 0.005; done; "
        "kill -INT $pid; wait $pid; status=$?; cat run.err >&2; exit $status";
    const Ran run = Shell("bash -c " + Quoted(script), "rx410@0;sheets=" + sheet.string() + "@300", 3);
    EXPECT_EQ(run.status, 2) << run.err;  // SANE_STATUS_CANCELLED
    EXPECT_NE(run.err.find("sane_read: Operation was cancelled"), std::string::npos) << run.err;
    const std::size_t at = run.err.find("page cancelled after ");
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_LT(std::atol(run.err.c_str() + at + 21), 10800);
    EXPECT_NE(run.err.find("the sheet was ejected"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Work("page.pnm")) && fs::file_size(Work("page.pnm")) > 100) << "no page was written";
}

TEST_F(Scanimage, AnEmptyFeederSaysSo) {
    Ran run = Frontend("-o page.pnm", "rx410@0");
    EXPECT_EQ(run.status, 7);  // SANE_STATUS_NO_DOCS
    EXPECT_NE(run.err.find("sane_start: Document feeder out of documents"), std::string::npos) << run.err;
    run = Frontend("--pages e", "rx410@0");
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Batch terminated, 0 pages scanned"), std::string::npos) << run.err;
}

// The calibrate button calibrates on the white sheet, which leaves the scanner; the chart behind
// it is scanned calibrated, as the tool's --calibrate scans it.
TEST_F(Scanimage, CalibrateButtonCalibratesOnTheSheetInTheFeeder) {
    const std::string sheets = "rx410@0;sheets=white,chart";
    const std::vector<Page> uncalibrated = Pages("u", "--mode Gray --resolution 100", "rx410@0;sheets=chart");
    const std::vector<Page> calibrated = Pages("c", "--calibrate --mode Gray --resolution 100", sheets);
    ASSERT_EQ(calibrated.size(), 1u);
    ASSERT_EQ(uncalibrated.size(), 1u);
    ExpectTheSheetsLength(calibrated[0].height, 11.0, 100);  // the chart, not the white sheet
    EXPECT_FALSE(calibrated[0].samples == uncalibrated[0].samples);
    fs::remove_all(dir_ / "appdata");
    const std::vector<Page> tool = ToolPages("t", "--calibrate --mode Gray --resolution 100", sheets);
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_TRUE(tool[0].samples == calibrated[0].samples);
}

// The RX640 hands each sheet back out of its entry: a batch, and the page after the calibrate
// button, takes the next sheet the person at the entry puts in, never the one handed back, as the
// tool's batch does.
TEST_F(Scanimage, TheRx640TakesEachSheetAtItsEntry) {
    const std::string sheets = "chart-4.92x3.46,back-4.92x3.46";
    for (const bool calibrate : {false, true}) {
        SCOPED_TRACE(calibrate ? "after the calibration" : "a batch");
        const std::string simulator = std::string("rx640@0;sheets=") + (calibrate ? "white-4.92x3.46," : "") + sheets;
        const std::string arguments = std::string(calibrate ? "--calibrate " : "") + "--mode Gray --resolution 100";
        fs::remove_all(dir_ / "appdata");
        const std::vector<Page> pages = Pages("e", arguments, simulator);
        fs::remove_all(dir_ / "appdata");
        const std::vector<Page> tool = ToolPages("t", "--model RX640 " + arguments, simulator);
        ASSERT_EQ(tool.size(), 2u);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_FALSE(tool[0].samples == tool[1].samples);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(tool[i].samples == pages[i].samples) << "sheet " << i + 1;
    }
}

}  // namespace
}  // namespace n40::test
