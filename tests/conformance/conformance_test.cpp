// Pages as hosts get them, through every front door, on every model: sheets of known geometry in the
// feeder, and each page checked against the sheet. Its size is the window's (a window longer than the
// sheet ends with the sheet, never before it), every mark of the side lies where the sheet puts it,
// sides come in order, upright and unmirrored (the marks say so: each side has its own, none
// symmetric), and after a calibration a white sheet is flat and the page close to the sheet rendered
// at its resolution.
//
// Where the sheet puts a mark: row r of a page whose window starts T inches down shows the sheet from
// T + r / dpi to T + (r + 1) / dpi, column c from L + c / dpi; a mark's edge at y inches therefore
// crosses the middle level between rows at (y - T) dpi - 0.5, its edge at x between columns at
// (x - L) dpi - 0.5. These are the sheet's own numbers: nothing here reads the library's tables.
//
// The matrix: every model x mode (16 bits too where the model has them) x resolution x side mode x
// window (the default, an offset one, one clipped at the right edge, one shorter than the sheet).
// N40_CONFORMANCE=full runs all of it; by default every mode, side mode and window runs at one of the
// model's resolutions, in turn, so that each resolution comes up (in the sanitizer build every third
// of those, at 300 dpi and below). README.md in this folder has the figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front_door.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "support/edge.h"
#include "test_sheets.h"

namespace n40::conformance {
namespace {

namespace fs = std::filesystem;

#ifndef N40_SCAN_TOOL
#error "N40_SCAN_TOOL names the norvex40-scan binary"
#endif
#if !defined(N40_RUN_SCANIMAGE) || !defined(N40_SCANIMAGE) || !defined(N40_SANE_LIBDIR)
#error "the build names run-scanimage.sh, scanimage and the SANE backend's folder"
#endif
#ifndef N40_SANE_PRELOAD
#define N40_SANE_PRELOAD ""
#endif

constexpr double kMmPerHundredth = 0.254;
// A mark's edge within one pixel of where the sheet puts it: half a pixel for where the page's first
// row and column fall on the scanner's own grid, the rest for how the scanner samples a pixel at a
// resolution that takes a fraction of its sensor's pixels (200 dpi from 600: two sensor pixels of
// every three). The edge itself is measured to about a tenth of a pixel. Line art at a doubled
// resolution moves an edge to the scanner's own pixels, two of the page's.
constexpr double kPlacementTolerance = 1.0;
constexpr double kMeasurement = 0.1;
// Down, the line period and the motor's held speed are whole counts of the chip's clock, each cut
// down from the exact value on its own: a row is a little more than 1 / dpi of paper (up to 0.08 %,
// the PageRider's colour at 50 dpi; 0.07 % at 200 dpi, 1.5 rows over a Letter page), so an edge far
// down the page lies up to 0.1 % of its distance from the window's top further away as well. The
// page's own scale is measured from its marks.
constexpr double kLineScale = 0.001;
// The scale (a figure only) is measured over at least this many rows.
constexpr double kScaleSpan = 600;
// A page that ends with its sheet reaches its trailing edge (to a row, on the page's own scale) and
// no further than this, or than kEndRows at a low resolution: the paper sensor is read between blocks,
// so the end is known within the rows the scanner makes while one block is read.
constexpr double kEndTolerance = 0.04;  // inches
constexpr double kEndRows = 3;
// The page against the sheet rendered at its resolution, once the paper's and the marks' levels are
// the scan's own: the sensor's noise and the edges' sub-pixel phase are what remain.
constexpr double kMinPsnr = 22.0;
// Calibrated white: every column within this many levels of the mean.
constexpr double kWhiteFlatness = 2.0;

// Another sheet the model takes, inches.
struct OtherSheet {
    const char* name;
    double width, length;
};

struct ModelPlan {
    const char* name;
    const char* family;   // the simulator's name
    const char* sheet;    // the sheet it is made for
    double sheetWidth, sheetLength;
    double scanWidth;     // inches: the front ends' default window width
    std::vector<Mode> modes;
    bool sixteenBits;
    std::vector<int> resolutions;
    int doubled;          // the resolution scanned at half and enlarged (0: none)
    std::vector<bool> sides;  // false: one side, true: both
    bool frontFaceDown = false;  // the front goes in face down, its right edge at the guide
    bool whiteFlatKnown = true;
    std::vector<OtherSheet> others = {};
};

const OtherSheet kA4{"a4", 8.27, 11.69};
// An ID card across (as a Letter model takes it) and along (as a card scanner does).
const OtherSheet kCardAcross{"id-card-across", 3.37, 2.13};
const OtherSheet kCardAlong{"id-card", 2.13, 3.37};
const OtherSheet kBusinessCard{"card", 2.0, 3.5};

const std::vector<ModelPlan>& Plans() {
    static const std::vector<ModelPlan> plans = {
        {"RX410U", "rx410", "statement", 5.5, 8.5, 5.5, {Mode::kColor, Mode::kGray, Mode::kLineart, Mode::kInfrared},
         false, {50, 75, 100, 150, 200, 300, 600}, 600, {false}, false, true, {kCardAcross}},
        {"Business Card", "business-card", "card", 2.0, 3.5, 2.44,
         {Mode::kColor, Mode::kGray, Mode::kLineart, Mode::kInfrared}, false, {600}, 600, {false}, false, true,
         {kCardAlong}},
        {"RX640", "rx640", "passport", 4.92, 3.46, 5.28, {Mode::kColor, Mode::kGray, Mode::kLineart, Mode::kInfrared},
         false, {50, 75, 100, 150, 200, 300, 600}, 0, {false}, false, true, {kCardAcross}},
        {"PageRider e3300", "pagerider", "letter", 8.5, 11.0, 8.57, {Mode::kColor, Mode::kGray, Mode::kLineart}, true,
         {50, 75, 100, 150, 200, 300, 600, 1200}, 0, {false}, false, true, {kA4, kCardAcross}},
        {"RX720P", "rx720p", "letter", 8.5, 11.0, 8.52, {Mode::kColor, Mode::kGray, Mode::kLineart}, false,
         {50, 75, 100, 150, 200, 300, 600, 1200}, 1200, {false, true}, true, true, {kA4, kCardAcross}},
        {"Norvex40", "norvex40", "id-card", 2.13, 3.37, 2.16, {Mode::kColor, Mode::kGray, Mode::kLineart}, false,
         {50, 75, 100, 150, 200, 300, 600, 1200}, 1200, {true}, true, true, {kBusinessCard}},
    };
    return plans;
}

// A window in hundredths of an inch; 0 width or height: the default.
struct Window {
    const char* name;
    int left, top, width, height;
};

std::vector<Window> WindowsFor(const ModelPlan& p) {
    const auto h = [](double inches) { return static_cast<int>(std::lround(inches * 100)); };
    return {
        {"default", 0, 0, 0, 0},
        {"offset", h(p.sheetWidth * 0.2), h(p.sheetLength * 0.2), h(p.sheetWidth * 0.5), h(p.sheetLength * 0.5)},
        {"clipped", h(p.sheetWidth * 0.5), 0, h(p.scanWidth * 2), h(p.sheetLength * 0.4)},
        {"short", 0, 0, 0, h(p.sheetLength * 0.4)},
    };
}

const char* ModeName(Mode m) {
    switch (m) {
    case Mode::kColor: return "colour";
    case Mode::kGray: return "gray";
    case Mode::kLineart: return "lineart";
    case Mode::kInfrared: return "infrared";
    }
    return "?";
}

enum class Sampling { kFull, kSample, kThin };

Sampling SamplingInForce() {
    const char* value = std::getenv("N40_CONFORMANCE");
    if (value && std::string(value) == "full") return Sampling::kFull;
#if defined(__SANITIZE_ADDRESS__)
    return Sampling::kThin;
#else
    return Sampling::kSample;
#endif
}

struct Case {
    Mode mode;
    int depth;
    int resolution;
    bool duplex;
    Window window;
};

// The k-th resolution in turn; `low`: of those at 300 dpi and below (the sanitizer build's thin sample,
// where a Letter page at 1200 dpi costs a minute, and the sample of the doors that run a server or a
// frontend as a child process, whose pages are written as files and read back).
int ResolutionInTurn(const ModelPlan& p, bool low, std::size_t k) {
    std::vector<int> list;
    for (int r : p.resolutions) {
        if (!low || r <= 300 || r == p.resolutions.front()) list.push_back(r);
    }
    return list[k % list.size()];
}

std::vector<Case> CasesFor(const ModelPlan& p, Sampling sampling, bool low) {
    std::vector<Case> all;
    std::vector<std::pair<Mode, int>> modes;
    for (Mode m : p.modes) modes.push_back({m, 8});
    if (p.sixteenBits) {
        modes.push_back({Mode::kColor, 16});
        modes.push_back({Mode::kGray, 16});
    }
    std::size_t turn = 0;
    for (const auto& [mode, depth] : modes) {
        for (bool duplex : p.sides) {
            for (const Window& w : WindowsFor(p)) {
                if (sampling == Sampling::kFull) {
                    for (int r : p.resolutions) all.push_back({mode, depth, r, duplex, w});
                } else {
                    const std::size_t k = turn++;
                    if (sampling == Sampling::kThin && k % 3 != 0) continue;
                    all.push_back({mode, depth, ResolutionInTurn(p, low, k), duplex, w});
                }
            }
        }
    }
    return all;
}

// With N40_CONFORMANCE_DUMP=FOLDER every page is also written there as a PNM file.
void Dump(const std::string& label, const Page& page) {
    const char* folder = std::getenv("N40_CONFORMANCE_DUMP");
    if (!folder || !*folder) return;
    std::string name = label;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    std::FILE* f = std::fopen((fs::path(folder) / (name + ".pnm")).c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "%s\n%d %d\n255\n", page.channels == 3 ? "P6" : "P5", page.width, page.height);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            for (int c = 0; c < page.channels; ++c) std::fputc(static_cast<int>(page.Level(x, y, c)), f);
        }
    }
    std::fclose(f);
}

// Figures gathered over a model's run.
struct Figures {
    int jobs = 0;
    int marks = 0;
    double worstPlacement = 0;  // pixels
    double worstAcross = 0;     // pixels, the edges across a row
    double worstDownNear = 0;   // pixels, the edges down within 2 in of the window's top
    std::string worstPlacementWhere;
    double worstEnd = 0;        // inches past the sheet's trailing edge
    double worstScale = 0;      // the largest share by which a row was more or less than 1 / dpi
    double lowestPsnr = 1e9;
    std::string lowestPsnrWhere;
    double worstWhite = 0;
    int skipped = 0;            // jobs the door cannot state
};

class Conformance : public test::DriverFixture,
                    public testing::WithParamInterface<std::tuple<const char*, std::size_t>> {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        Sim().RecordTrace(false);
        plan_ = &Plans()[std::get<1>(GetParam())];
        const std::string door = std::get<0>(GetParam());
        if (door == "exports") {
            door_ = MakeExportsDoor();
        } else if (door == "tool") {
            door_ = MakeToolDoor(N40_SCAN_TOOL, work_.path() / "tool");
        } else if (door == "sane") {
            std::error_code missing;
            if (!fs::exists(N40_SCANIMAGE, missing)) {
                if (std::getenv("N40_REQUIRE_FRONTENDS")) FAIL() << "no scanimage at " N40_SCANIMAGE;
                GTEST_SKIP() << "no scanimage at " N40_SCANIMAGE " (scripts/fetch-frontends.sh build/frontends fetches it)";
            }
            door_ = MakeSaneDoor({N40_RUN_SCANIMAGE, N40_SCANIMAGE, N40_SANE_LIBDIR, N40_SANE_PRELOAD}, work_.path() / "sane");
        } else {
#if defined(N40_ESCL_SERVER) && defined(N40_ESCL_SUPPORT) && defined(N40_PYTHON)
            door_ = MakeEsclDoor({N40_PYTHON, N40_ESCL_SUPPORT, N40_ESCL_SERVER}, work_.path() / "escl");
#else
            GTEST_SKIP() << "the network scanner server or python3 is not built here";
#endif
        }
    }

    std::string SimulatorSetting(const std::string& sheets) const {
        return std::string(plan_->family) + "@0;serial=SIMCONF;flash=" + (dataFolder_.path() / "flash.bin").string() +
               ";sheets=" + sheets;
    }

    Job BaseJob() const {
        Job job;
        job.model = plan_->name;
        job.dataFolder = dataFolder_.path();
        return job;
    }

    // The level of the sheet's paper and of its marks in a page, channel `c`: the medians of the page
    // where the ideal is paper and where it is ink.
    static std::pair<double, double> Levels(const Page& page, const sim::RgbImage& ideal, int c, int idealChannel) {
        std::vector<double> paper, ink;
        for (int y = 0; y < page.height; y += 2) {
            for (int x = 0; x < page.width; x += 2) {
                const int v = ideal.At(x, y, idealChannel);
                if (v == 255) paper.push_back(page.Level(x, y, c));
                if (v == 0) ink.push_back(page.Level(x, y, c));
            }
        }
        const auto median = [](std::vector<double> v, double fallback) {
            if (v.empty()) return fallback;
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        return {median(paper, 255), median(ink, 0)};
    }

    // Checks one page against its side of the sheet; `label` names it.
    void CheckPage(const std::string& label, const Page& page, const TestSheet& sheet, int side, const Case& c,
                   double left, double top, int wantWidth, int wantHeight, bool endsWithSheet, Figures* f) {
        SCOPED_TRACE(label);
        Dump(label, page);
        const int res = c.resolution;
        const bool doubled = plan_->doubled == res;
        ASSERT_EQ(page.channels, c.mode == Mode::kColor ? 3 : 1);
        ASSERT_EQ(page.bits, c.mode == Mode::kLineart ? 1 : c.depth);
        // Across: exactly the window where the scanner sees it; a window reaching past the sheet's
        // right edge may end a little past that edge, where the scanner's sight ends.
        const int onSheet = static_cast<int>(std::floor(res * (sheet.width - left) + 1e-9));
        if (wantWidth <= onSheet) {
            EXPECT_EQ(page.width, wantWidth);
        } else {
            EXPECT_LE(page.width, wantWidth);
            EXPECT_GE(page.width, onSheet);
        }
        if (page.width < 8 || page.height < 8) return;

        const int channel = page.channels == 3 ? 1 : 0;
        const double across = kPlacementTolerance * (doubled && c.mode == Mode::kLineart ? 2 : 1) + kMeasurement;
        const double pitch = 1.0 / res;
        const double margin = 0.08;
        const std::vector<Mark>& marks = side == 0 ? sheet.front : sheet.back;
        // The edges across the page, as (where the sheet puts them, where they are): the page's scale.
        std::vector<std::pair<double, double>> rows;
        for (const Mark& m : marks) {
            // Inside the page with room for the profiles.
            if (m.x0 - margin < left || m.y0 - margin < top || m.x1 + margin > left + page.width * pitch ||
                m.y1 + margin > top + page.height * pitch) {
                continue;
            }
            const auto column = [&](double x) { return static_cast<int>(std::floor((x - left) * res)); };
            const auto row = [&](double y) { return static_cast<int>(std::floor((y - top) * res)); };
            struct EdgeProbe {
                const char* what;
                bool alongRow;
                double at;      // the edge, inches
                double bandLo, bandHi;
                bool falling;
            };
            const double midX0 = m.x0 + (m.x1 - m.x0) * 0.25, midX1 = m.x1 - (m.x1 - m.x0) * 0.25;
            const double midY0 = m.y0 + (m.y1 - m.y0) * 0.25, midY1 = m.y1 - (m.y1 - m.y0) * 0.25;
            const EdgeProbe probes[] = {{"left", true, m.x0, midY0, midY1, true},
                                        {"right", true, m.x1, midY0, midY1, false},
                                        {"top", false, m.y0, midX0, midX1, true},
                                        {"bottom", false, m.y1, midX0, midX1, false}};
            for (const EdgeProbe& p : probes) {
                const int lo = p.alongRow ? column(p.at - 0.06) : row(p.at - 0.06);
                const int hi = p.alongRow ? column(p.at + 0.06) : row(p.at + 0.06);
                int bandLo = p.alongRow ? row(p.bandLo) : column(p.bandLo);
                int bandHi = p.alongRow ? row(p.bandHi) : column(p.bandHi);
                if (bandHi <= bandLo) bandHi = bandLo + 1;
                std::vector<double> profile;
                for (int i = lo; i <= hi; ++i) {
                    double sum = 0;
                    for (int k = bandLo; k < bandHi; ++k) sum += p.alongRow ? page.Level(i, k, channel) : page.Level(k, i, channel);
                    profile.push_back(sum / (bandHi - bandLo));
                }
                const std::optional<double> found = test::Edge(profile, p.falling);
                const double want = (p.at - (p.alongRow ? left : top)) * res - 0.5;
                ASSERT_TRUE(found.has_value()) << m.name << " " << p.what << ": no edge";
                const double error = std::fabs(lo + *found - want);
                if (!p.alongRow) rows.push_back({want, lo + *found});
                const double tolerance = p.alongRow ? across : across + kLineScale * want;
                ++f->marks;
                if (p.alongRow) {
                    f->worstAcross = std::max(f->worstAcross, error);
                } else if (want < 2 * res) {
                    f->worstDownNear = std::max(f->worstDownNear, error);
                }
                if (error > f->worstPlacement) {
                    f->worstPlacement = error;
                    f->worstPlacementWhere = label + ", " + m.name + " " + p.what;
                }
                EXPECT_LE(error, tolerance) << m.name << " " << p.what << ": at " << lo + *found << ", the sheet puts it at "
                                            << want;
            }
        }

        // Down: the window, or to the sheet's trailing edge (to a row, less the rows' own scale) and not
        // beyond the end tolerance. The scale measured from the highest and lowest mark is a figure.
        if (rows.size() >= 2) {
            const auto [lowest, highest] = std::minmax_element(rows.begin(), rows.end());
            // Over a short span the edges' own half-pixel errors would swamp the scale.
            if (highest->first - lowest->first > kScaleSpan) {
                const double scale = (highest->second - lowest->second) / (highest->first - lowest->first);
                f->worstScale = std::max(f->worstScale, std::fabs(scale - 1));
            }
        }
        if (!endsWithSheet) {
            EXPECT_EQ(page.height, wantHeight);
        } else {
            const double sheetRows = (sheet.length - top) * res;
            EXPECT_GE(page.height, std::floor(sheetRows * (1 - kLineScale)) - 1) << "the page ends before the sheet";
            EXPECT_LE(page.height, sheetRows + std::max(kEndTolerance * res, kEndRows)) << "the page runs past the sheet";
            f->worstEnd = std::max(f->worstEnd, (page.height - sheetRows) / res);
        }

        // Close to the sheet rendered at the resolution, on the part of the page that lies on the sheet.
        const sim::RgbImage ideal =
            sim::RenderSheetRegion(sheet.Side(side), left, pitch, page.width, top + pitch / 2, pitch, page.height);
        double squares = 0;
        long long n = 0;
        for (int ch = 0; ch < page.channels; ++ch) {
            const int idealChannel = page.channels == 3 ? ch : 1;
            const auto [paper, ink] = Levels(page, ideal, ch, idealChannel);
            for (int y = 0; y < page.height; ++y) {
                if (top + (y + 1) * pitch > sheet.length) break;
                for (int x = 0; x < page.width; ++x) {
                    if (left + (x + 1) * pitch > sheet.width) break;
                    const double want = ink + (paper - ink) * ideal.At(x, y, idealChannel) / 255.0;
                    const double d = page.Level(x, y, ch) - want;
                    squares += d * d;
                    ++n;
                }
            }
        }
        if (n > 0) {
            const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squares / n, 1e-9));
            if (psnr < f->lowestPsnr) {
                f->lowestPsnr = psnr;
                f->lowestPsnrWhere = label;
            }
            EXPECT_GE(psnr, kMinPsnr) << "the page against the sheet";
        }
    }

    // After a calibration, a white sheet is flat: each column on the sheet within kWhiteFlatness of
    // the mean, on every side, in colour and gray.
    void CheckWhite(const std::string& label, const Page& page, int res, double sheetWidth, Figures* f) {
        SCOPED_TRACE(label);
        Dump(label, page);
        const int x0 = static_cast<int>(0.05 * res), x1 = std::min(page.width, static_cast<int>((sheetWidth - 0.05) * res));
        const int y0 = static_cast<int>(0.05 * res), y1 = page.height - static_cast<int>(0.05 * res);
        ASSERT_GT(x1 - x0, 4);
        ASSERT_GT(y1 - y0, 4);
        for (int c = 0; c < page.channels; ++c) {
            std::vector<double> columns;
            for (int x = x0; x < x1; ++x) {
                double sum = 0;
                for (int y = y0; y < y1; ++y) sum += page.Level(x, y, c);
                columns.push_back(sum / (y1 - y0));
            }
            double mean = 0;
            for (double v : columns) mean += v / static_cast<double>(columns.size());
            double worst = 0;
            for (double v : columns) worst = std::max(worst, std::fabs(v - mean));
            f->worstWhite = std::max(f->worstWhite, worst);
            if (!plan_->whiteFlatKnown) continue;
            EXPECT_LE(worst, kWhiteFlatness) << "channel " << c;
        }
    }

    // One job on `sheet` and its pages checked; `sayWidth`: the job gives the sheet's width.
    void RunCase(const TestSheet& sheet, const Case& c, bool sayWidth, Figures* figures) {
        const ModelPlan& p = *plan_;
        Figures& f = *figures;
        const std::string label = std::string(door_->Name()) + " " + p.name + " " + (sayWidth ? sheet.name + " " : "") +
                                  ModeName(c.mode) + (c.depth == 16 ? "16" : "") + " " + std::to_string(c.resolution) +
                                  " dpi " + (c.duplex ? "two-sided " : "one-sided ") + c.window.name;
        Job job = BaseJob();
        job.mode = c.mode;
        job.depth = c.depth;
        job.resolution = c.resolution;
        job.duplex = c.duplex;
        job.left = c.window.left * kMmPerHundredth;
        job.top = c.window.top * kMmPerHundredth;
        job.width = c.window.width * kMmPerHundredth;
        job.height = c.window.height * kMmPerHundredth;
        job.simulator = SimulatorSetting(sheet.Item());
        if (sayWidth) job.sheetWidth = sheet.width * 25.4;
        if (const std::string why = door_->Unstated(job); !why.empty()) {
            std::printf("[ skipped ] %s: %s\n", label.c_str(), why.c_str());
            ++f.skipped;
            return;
        }
        const Result r = door_->Scan(job);
        ++f.jobs;
        ASSERT_TRUE(r.ok) << label << ": " << r.error;
        ASSERT_EQ(r.pages.size(), c.duplex ? 2u : 1u) << label;
        // The window the front end asks for, as the tool takes it: the scan width from the left edge at
        // most, by default to the sheet's end.
        const int scanWidth = static_cast<int>(std::lround(p.scanWidth * 100));
        const int widthHundredths = c.window.width > 0 ? std::min(c.window.width, scanWidth - c.window.left)
                                                       : scanWidth - c.window.left;
        const int wantWidth = c.resolution * widthHundredths / 100;
        const bool endsWithSheet = c.window.height == 0 || c.window.top + c.window.height > sheet.length * 100;
        const int wantHeight = c.resolution * c.window.height / 100;
        for (std::size_t s = 0; s < r.pages.size(); ++s) {
            CheckPage(label + (s ? " back" : " front"), r.pages[s], sheet, static_cast<int>(s), c, c.window.left / 100.0,
                      c.window.top / 100.0, wantWidth, wantHeight, endsWithSheet, &f);
        }
    }

    test::TempFolder work_{"conformance"};
    std::unique_ptr<FrontDoor> door_;
    const ModelPlan* plan_ = nullptr;
};

TEST_P(Conformance, PagesMatchTheirSheets) {
    const ModelPlan& p = *plan_;
    const auto start = std::chrono::steady_clock::now();
    const TestSheet& sheet = SheetOfSize(p.sheet, p.sheetWidth, p.sheetLength, work_.path() / "sheets");
    Figures f;

    // Calibration on a white sheet, then a white page: flat.
    char white[48];
    // (A Letter sheet or longer: the Business Card's calibration takes 5.5 in of paper.)
    std::snprintf(white, sizeof white, "white-8.50x%.2f", std::max(p.sheetLength, 11.0));
    for (bool duplex : p.sides) {
        for (Mode mode : {Mode::kColor, Mode::kGray}) {
            Job job = BaseJob();
            job.mode = mode;
            job.resolution = p.resolutions[p.resolutions.size() > 5 ? 5 : 0];
            job.duplex = duplex;
            job.calibrate = mode == Mode::kColor;
            job.height = 25.4;
            job.simulator = SimulatorSetting(std::string(white) + "," + white);
            const Result r = door_->Scan(job);
            ASSERT_TRUE(r.ok) << door_->Name() << ": the white page: " << r.error;
            ASSERT_GE(r.pages.size(), duplex ? 2u : 1u) << door_->Name() << ": the white page";
            // (A door that scans every sheet in the feeder gives the pages of the second white sheet too.)
            for (std::size_t s = 0; s < r.pages.size(); ++s) {
                const bool back = duplex && s % 2 == 1;
                // A face-down front is placed for a sheet of the model's own width (none was given): past
                // it lies the guide.
                const double right = !back && p.frontFaceDown ? p.sheetWidth : 8.5;
                CheckWhite(std::string(door_->Name()) + " white " + ModeName(mode) + (back ? " back" : " front"), r.pages[s],
                           job.resolution, right, &f);
            }
        }
    }
    if (!p.whiteFlatKnown) {
        std::printf("[ skipped ] %s: the white's flatness after calibration is not checked (worst column %.2f levels): "
                    "its calibration is being mended on its own branch\n",
                    p.name, f.worstWhite);
    }

    // The exports and the tool take every resolution in turn; the SANE and eSCL doors keep to 300 dpi
    // and below but in the full matrix: what is theirs (options, settings, the page as a file) is the
    // same at every resolution, and a Letter page at 1200 dpi is a file of 400 MB written and read back.
    const Sampling sampling = SamplingInForce();
    const std::string door = door_->Name();
    const bool low = sampling == Sampling::kThin || (sampling == Sampling::kSample && (door == "sane" || door == "escl"));
    for (const Case& c : CasesFor(p, sampling, low)) {
        RunCase(sheet, c, false, &f);
        if (HasFatalFailure()) return;
    }
    // Other sheets the model takes (A4 and cards on the Letter models, cards on the small ones), in the
    // default window, said to be of their width.
    std::size_t turn = 0;
    for (const OtherSheet& o : p.others) {
        const TestSheet& other = SheetOfSize(o.name, o.width, o.length, work_.path() / "sheets");
        for (bool duplex : p.sides) {
            for (Mode mode : {Mode::kColor, Mode::kGray}) {
                const Window whole{"default", 0, 0, 0, 0};
                const std::size_t k = turn++;
                if (sampling == Sampling::kFull) {
                    for (int r : p.resolutions) RunCase(other, {mode, 8, r, duplex, whole}, true, &f);
                } else if (sampling == Sampling::kSample || k % 3 == 0) {
                    RunCase(other, {mode, 8, ResolutionInTurn(p, low, k + 2), duplex, whole}, true, &f);
                }
                if (HasFatalFailure()) return;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ figures ] %s %s: %d jobs (%d skipped), %d mark edges, worst placement %.2f px (%s; across %.2f px, down within 2 in "
                "%.2f px), rows %.3f %% off 1/dpi at most (measured), ends at most %.4f in past the sheet, lowest PSNR %.1f dB (%s), worst calibrated white column "
                "%.2f levels, %.1f s\n",
                door_->Name(), p.name, f.jobs, f.skipped, f.marks, f.worstPlacement, f.worstPlacementWhere.c_str(), f.worstAcross,
                f.worstDownNear,
                100 * f.worstScale, f.worstEnd, f.lowestPsnr, f.lowestPsnrWhere.c_str(), f.worstWhite, seconds);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<const char*, std::size_t>>& info) {
    std::string name = std::string(std::get<0>(info.param)) + "_" + Plans()[std::get<1>(info.param)].name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Doors, Conformance,
                         testing::Combine(testing::Values("exports", "tool", "sane", "escl"),
                                          testing::Range<std::size_t>(0, 6)),
                         CaseName);

}  // namespace
}  // namespace n40::conformance
