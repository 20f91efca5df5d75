// A scan of the test chart through IO_ScanImage against the simulated RX410U, in colour, gray and
// line art at 300 and 600 dpi, has the chart's geometry: right way up and not mirrored, colours in
// their order, the right aspect, and the chart's sharp edges within one pixel of where they lie in
// the ideal rendering at the place the page geometry gives. No calibration is done, so the test compares
// positions of edges and the order of channel values, never levels.
//
// The ideal: where the page geometry puts the file's pixels on the sheet (worked out in PlacementFor,
// independent of the simulator's record of where it looked). At 600 dpi the chip scans at 300 and the
// driver doubles every pixel and line, so the chip's grid is the 300-dpi one. The ideal is rendered on the 600-dpi grid that
// the doubled file claims: output pixel c spans x0 + c/600 from the left edge x0 of the chip's first
// pixel, and output rows 2k and 2k + 1 are the upper and lower halves of chip line k. A doubled image
// can move an edge only in steps of two output pixels: an edge inside a chip pixel shows up to half an
// output pixel from the ideal's (a chip pixel's mixed value, repeated, crosses the mid level beside
// the ideal's crossing), which one output pixel of tolerance covers.
//
// Line art thresholds every chip pixel: an edge inside a chip pixel moves to one of that pixel's
// boundaries, and which one depends on the threshold against the uncalibrated levels. There the
// tolerance is one chip pixel (one output pixel at 300 dpi, two at 600); edges on a chip-pixel boundary
// keep the one-pixel tolerance at 600 dpi too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "norvex40.h"
#include "sim/mech.h"
#include "support/edge.h"
#include "support/driver_fixture.h"
#include "support/image_file.h"

namespace n40 {
namespace {

// The sheet: a chart of half-letter size with the full layout (mark, ramp, patches, both kinds of
// fine lines). The window: 3.5 x 3.4 inches from the page's top left corner.
constexpr double kSheetWidth = 4.25;
constexpr double kSheetLength = 5.5;
constexpr int kWindowRight = 350;  // hundredths of an inch
constexpr int kWindowBottom = 340;
constexpr int kExtraPaper = 18;  // IO_ScanImage reads 0.18 inch more and drops it at the top

constexpr double kTolerance = 1.0;  // output pixels

// Chart features that ChartLayout does not name, as the chart lays them out. The orientation mark: an
// L with an arm of 0.8 inch to the right and one of 0.48 down, both 0.1 thick, and a square from 0.2
// to 0.4 inch from the mark's corner. The fine vertical lines start at the ramp's left edge 0.15 inch
// below the patches and are 0.5 inch tall: groups of four lines of one width (600-dpi pixels), each
// followed by a gap of its width, 0.15 inch between groups. The horizontal lines follow 0.1 inch
// lower, across the page, in the same groups with 0.06 inch between them.
constexpr double kMarkArm = 0.8;
constexpr double kMarkShortArm = 0.48;
constexpr double kMarkBar = 0.1;
constexpr std::array<int, 6> kFineLineWidths600{1, 2, 3, 4, 6, 8};
constexpr double kVerticalLinesGap = 0.15;
constexpr double kVerticalLinesHeight = 0.5;
constexpr double kHorizontalLinesGap = 0.06;

double Snap600(double v) { return std::round(v * 600) / 600; }

struct FineLines {
    std::array<double, 6> verticalLeft{};  // x of each group's first line
    double verticalTop = 0;
    std::array<double, 6> horizontalTop{};  // y of each group's first line
    double horizontalBottom = 0;            // bottom of the very last line
};

FineLines FineLinesFor(const sim::ChartLayout& L) {
    FineLines f;
    f.verticalTop = L.patchBottom + 0.15;
    double x = L.rampLeft;
    for (std::size_t g = 0; g < kFineLineWidths600.size(); ++g) {
        f.verticalLeft[g] = Snap600(x);
        x += 8 * kFineLineWidths600[g] / 600.0 + kVerticalLinesGap;
    }
    double y = f.verticalTop + kVerticalLinesHeight + 0.1;
    for (std::size_t g = 0; g < kFineLineWidths600.size(); ++g) {
        f.horizontalTop[g] = Snap600(y);
        y += 8 * kFineLineWidths600[g] / 600.0;
        f.horizontalBottom = Snap600(y - kFineLineWidths600[g] / 600.0);
        y += kHorizontalLinesGap;
    }
    return f;
}

// Where the file's pixels lie on the sheet: output pixel c spans x0 + c dx .. + dx, output row r spans
// y0 + r dy .. + dy (inches); and the chip's grid, whose pixel and line boundaries the doubling and
// the line-art threshold keep.
struct Placement {
    double x0 = 0, dx = 0, y0 = 0, dy = 0;
    double chipX0 = 0, chipDx = 0, chipY0 = 0, chipDy = 0;
    int Column(double x) const { return static_cast<int>(std::floor((x - x0) / dx)); }
    int Row(double y) const { return static_cast<int>(std::floor((y - y0) / dy)); }
    // Whether a sheet position lies on a boundary of the chip's grid.
    bool OnChipBoundary(double v, bool alongX) const {
        const double u = alongX ? (v - chipX0) / chipDx : (v - chipY0) / chipDy;
        return std::fabs(u - std::round(u)) < 0.05;
    }
};

// A sharp edge of the chart at `edge` inches, found along a row (an edge across x) or a column, in a
// band `band` inches either side of `at`, searched from `before` inches ahead of the edge to 0.04
// inch past it, light to dark (falling) or dark to light.
struct Feature {
    std::string name;
    bool alongRow;
    double edge, at;
    bool falling;
    double before = 0.04;
    double band = 0.02;
};

// The profile of `image` across the band, averaged; positions from `from` to `to` (exclusive).
template <typename Image>
std::vector<double> Profile(const Image& image, int channel, bool alongRow, int from, int to, int bandLo, int bandHi) {
    std::vector<double> p;
    for (int i = from; i < to; ++i) {
        double sum = 0;
        for (int k = bandLo; k < bandHi; ++k) sum += alongRow ? image.At(i, k, channel) : image.At(k, i, channel);
        p.push_back(sum / (bandHi - bandLo));
    }
    return p;
}

// The ideal values of a rectangle of output pixels, in the file's channels: R, G, B for colour, the
// chip's one channel otherwise.
class IdealRegion {
public:
    IdealRegion(const sim::Sheet& sheet, const Placement& p, int col0, int cols, int row0, int rows, int channels,
                int channel)
        : col0_(col0), row0_(row0), channels_(channels), channel_(channel),
          rgb_(sim::RenderSheetRegion(sheet, p.x0 + col0 * p.dx, p.dx, cols, p.y0 + (row0 + 0.5) * p.dy, p.dy, rows)) {}
    int At(int x, int y, int c) const { return rgb_.At(x - col0_, y - row0_, channels_ == 3 ? c : channel_); }

private:
    int col0_, row0_, channels_, channel_;
    sim::RgbImage rgb_;
};

struct Mode {
    const char* name;
    int imageType;
    int resolution;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

const Mode kModes[] = {
    {"colour300", 4, 300}, {"gray300", 1, 300}, {"lineart300", 2, 300},
    {"colour600", 4, 600}, {"gray600", 1, 600}, {"lineart600", 2, 600},
};
const Mode kColourModes[] = {kModes[0], kModes[3]};

bool IsColour(const Mode& m) { return m.imageType == 4; }
bool IsLineArt(const Mode& m) { return m.imageType == 2; }
int Factor(const Mode& m) { return m.resolution == 600 ? 2 : 1; }  // output pixels per chip pixel

// Where the file's pixels should lie, from the page geometry alone (not from the simulator's record of
// where it looked). Across: the window starts at sensor pixel 44 of 600 dpi, the sheet lies against the
// guide 0.10 in from pixel 0, so the chip's first pixel begins at 44 / 600 - 0.10 in. Down, window top
// 0: the sheet rests 0.15 in before the scan line, the motor runs up over its scanning slope, two
// entries a step of 1/300 in, before the first line (colour at 158.75 pulses a second: nine list speeds
// below it and the target, padded to 12 entries, 0.02 in; gray and line art at 400: 28 entries,
// 0.0467 in), and the file drops its first 0.18 in: the file's first chip line is centred at
// 0.18 - 0.15 + run-up = 0.05 in (colour) or 0.0767 in (gray, line art).
Placement PlacementFor(const Mode& m) {
    constexpr double kChipPitch = 1.0 / 300;
    const double firstLineCentre = 0.18 - 0.15 + (IsColour(m) ? 12.0 : 28.0) / 600;
    Placement place;
    place.chipX0 = 44.0 / 600 - 0.10;
    place.chipDx = kChipPitch;
    place.chipY0 = firstLineCentre - kChipPitch / 2;
    place.chipDy = kChipPitch;
    place.x0 = place.chipX0;
    place.dx = place.chipDx / Factor(m);
    place.y0 = place.chipY0;
    place.dy = place.chipDy / Factor(m);
    return place;
}

// The sharp features whose edges the scan must show where the chart has them: edges of the mark, the
// patches and the fine lines.
std::vector<Feature> SharpFeatures(const sim::ChartLayout& L, const FineLines& fine) {
    const auto& colours = sim::ChartPatchColours();
    const auto patchEdge = [&](int k) { return Snap600(L.patchLeft + k * L.patchWidth); };
    const double patchMid = (L.patchTop + L.patchBottom) / 2;
    const double patchColumn = L.patchLeft + 0.5 * L.patchWidth;
    const double linesMid = fine.verticalTop + kVerticalLinesHeight / 2;
    const double mx = L.markLeft, my = L.markTop;
    std::vector<Feature> features = {
        {"mark left", true, mx, my + 0.3, true},
        {"mark top", false, my, mx + 0.5, true},
        {"mark arm end", true, mx + kMarkArm, my + 0.05, false},
        {"mark arm bottom", false, my + kMarkBar, mx + 0.6, false},
        {"square left", true, mx + 2 * kMarkBar, my + 3 * kMarkBar, true},
        {"square bottom", false, my + 4 * kMarkBar, mx + 3 * kMarkBar, false},
        {"patch top", false, L.patchTop, patchColumn, true},
        {"patch bottom", false, L.patchBottom, patchColumn, false},
    };
    for (int k = 1; k <= 5; ++k) {
        const auto& a = colours[static_cast<std::size_t>(k - 1)];
        const auto& b = colours[static_cast<std::size_t>(k)];
        features.push_back({std::string(a.name) + "|" + b.name, true, patchEdge(k), patchMid, b.g < a.g});
    }
    for (std::size_t g : {3u, 4u, 5u}) {
        const std::string w = std::to_string(kFineLineWidths600[g]) + "/600";
        features.push_back({"vertical " + w + " left", true, fine.verticalLeft[g], linesMid, true});
        features.push_back({"horizontal " + w + " top", false, fine.horizontalTop[g], 2.0, true});
    }
    const double lastLine = fine.verticalLeft[5] + 6 * 8 / 600.0;  // the first of the 8/600 group is 0
    features.push_back({"vertical 8/600 right", true, lastLine + 8 / 600.0, linesMid, false, 0.006});
    features.push_back(
        {"vertical lines top", false, fine.verticalTop, fine.verticalLeft[5] + 4 / 600.0, true, 0.04, 0.005});
    features.push_back({"horizontal 8/600 bottom", false, fine.horizontalBottom, 2.0, false, 0.006});
    return features;
}

// One scan of the chart as the host got it (the size IO_ScanImage reported and the file it wrote),
// and the chip's record of it.
struct ChartScan {
    int width = 0;
    int height = 0;
    test::ImageFile file;
    sim::ScanRecord record;
};

// An edge found in the scan and in the ideal over the same pixels: positions in output pixels from
// `lo`, the first pixel of the search.
struct FoundEdge {
    int lo = 0;
    double scan = 0;
    double ideal = 0;
};

class ScanGeometryTest : public test::DriverFixture, public testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(scan_ = &ScanOnce(GetParam()));
        place_ = PlacementFor(GetParam());
        probe_ = IsColour(GetParam()) ? 1 : 0;  // edges are searched in green
    }

    // A request as a host fills it (the defaults IO_Scan_New uses) for the mode and the window.
    static PageRequest Request(const Mode& m) {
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
        return r;
    }

    // The chart scanned in mode `m` through IO_ScanImage: once per mode in a process, kept for the
    // mode's other tests (each test checks one property of the same scan).
    const ChartScan& ScanOnce(const Mode& m) {
        static std::map<std::string, ChartScan> scans;
        if (const auto it = scans.find(m.name); it != scans.end()) return it->second;
        static const ChartScan kNone;
        AddScanner(0);
        sim::ScanMechanics* mech = sim::FindScanMechanics(*Sim().Scanner(0));
        [&] { ASSERT_NE(mech, nullptr); }();
        if (!mech) return kNone;
        mech->feeder().Push(sim::Sheet::Chart(kSheetWidth, kSheetLength));
        ChartScan s;
        PageRequest request = Request(m);
        const std::filesystem::path path = dataFolder_.path() / "chart.bmp";
        std::string error;
        [&] {
            ASSERT_EQ(IO_HasScanner("RX410U"), 1);
            ASSERT_EQ(IO_ScanImage(&request, path.c_str(), &s.width, &s.height), 1);
            ASSERT_TRUE(test::ReadBitmapFile(path, &s.file, &error)) << error;
            // The other tests index the file by the size the driver reported.
            ASSERT_EQ(s.file.width, s.width);
            ASSERT_EQ(s.file.height, s.height);
            ASSERT_EQ(s.file.channels, IsColour(m) ? 3 : 1);
        }();
        if (HasFatalFailure()) return kNone;
        s.record = mech->LastScan();
        return scans.emplace(m.name, std::move(s)).first->second;
    }

    int Width() const { return scan_->width; }
    int Height() const { return scan_->height; }

    // The mean of a square 2h inches wide around (x, y) of the sheet, in one channel of the file.
    double Mean(double x, double y, double h, int c) const {
        double sum = 0;
        int n = 0;
        for (int yy = std::max(place_.Row(y - h), 0); yy <= std::min(place_.Row(y + h), Height() - 1); ++yy) {
            for (int xx = std::max(place_.Column(x - h), 0); xx <= std::min(place_.Column(x + h), Width() - 1);
                 ++xx, ++n) {
                sum += scan_->file.At(xx, yy, c);
            }
        }
        EXPECT_GT(n, 0) << "(" << x << ", " << y << ") lies outside the window";
        return n ? sum / n : 0.0;
    }

    // Feature f in the scan and in the ideal, searched over the same pixels; nullopt, with a failure,
    // when the search leaves the window or either image lacks the edge.
    std::optional<FoundEdge> FindEdge(const Feature& f) const {
        const auto along = [&](double v) { return f.alongRow ? place_.Column(v) : place_.Row(v); };
        const auto across = [&](double v) { return f.alongRow ? place_.Row(v) : place_.Column(v); };
        const int lo = along(f.edge - f.before);
        const int hi = along(f.edge + 0.04) + 1;
        const int bandLo = across(f.at - f.band);
        const int bandHi = across(f.at + f.band) + 1;
        const bool inside = lo >= 0 && hi <= (f.alongRow ? Width() : Height()) && bandLo >= 0 &&
                            bandHi <= (f.alongRow ? Height() : Width());
        if (!inside) {
            ADD_FAILURE() << f.name << ": search " << lo << ".." << hi << " across " << bandLo << ".." << bandHi
                          << " leaves the window of " << Width() << " x " << Height();
            return std::nullopt;
        }
        // The ideal in the file's channels: R, G, B for colour, the green channel the chip samples
        // for one channel.
        const int channels = IsColour(GetParam()) ? 3 : 1;
        constexpr int kOneChannel = 1;
        const IdealRegion ideal =
            f.alongRow ? IdealRegion(chart_, place_, lo, hi - lo, bandLo, bandHi - bandLo, channels, kOneChannel)
                       : IdealRegion(chart_, place_, bandLo, bandHi - bandLo, lo, hi - lo, channels, kOneChannel);
        const std::optional<double> want = test::Edge(Profile(ideal, probe_, f.alongRow, lo, hi, bandLo, bandHi), f.falling);
        const std::optional<double> got =
            test::Edge(Profile(scan_->file, probe_, f.alongRow, lo, hi, bandLo, bandHi), f.falling);
        if (!want) ADD_FAILURE() << f.name << ": the ideal shows no edge";
        if (!got) ADD_FAILURE() << f.name << ": the scan shows no edge";
        if (!want || !got) return std::nullopt;
        return FoundEdge{lo, *got, *want};
    }

    const ChartScan* scan_ = nullptr;
    Placement place_;
    int probe_ = 0;
    const sim::Sheet chart_ = sim::Sheet::Chart(kSheetWidth, kSheetLength);
    const sim::ChartLayout L_ = sim::ChartLayoutFor(kSheetWidth, kSheetLength);
    const FineLines fine_ = FineLinesFor(L_);
};

// The file and the chip's scan have the window's size at the requested resolution; the chip scans at
// 300 dpi for both resolutions, the window and the extra paper.
TEST_P(ScanGeometryTest, FileHasTheWindowAtTheRequestedResolution) {
    const Mode& m = GetParam();
    const int dpi = m.resolution;
    const int factor = Factor(m);
    const int windowPixels = dpi * kWindowRight / 100;
    EXPECT_EQ(Width(), IsLineArt(m) ? (windowPixels + 31) / 32 * 32 : (windowPixels + 3) / 4 * 4)
        << "rounded up per type";
    EXPECT_EQ(Height(), dpi * kWindowBottom / 100) << "the window's lines, the extra paper dropped";
    EXPECT_EQ(scan_->file.Dpi(), dpi);

    const sim::ScanRecord& r = scan_->record;
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.pixels * static_cast<std::uint32_t>(factor), static_cast<std::uint32_t>(Width()));
    EXPECT_EQ(r.lines * static_cast<std::uint32_t>(factor),
              static_cast<std::uint32_t>(dpi * (kWindowBottom + kExtraPaper) / 100));
    ASSERT_EQ(r.channels, scan_->file.channels);
    EXPECT_EQ(r.channel, scan_->file.channels == 3 ? 0 : 1) << "gray and line art sample the green channel";
    EXPECT_NEAR(r.pixelPitchX, static_cast<double>(factor) / dpi, 1e-9);
    std::printf("[%s] file's top left on the sheet (%.4f, %.4f) in, line pitch %.7f in (nominal %.7f)\n", m.name,
                place_.x0, place_.y0, r.linePitchY, static_cast<double>(factor) / dpi);
}

// Right way up and not mirrored: the L's long arm runs right from the top left corner, its short arm
// down, the square lies inside the L; below the short arm (where a transposed mark has its long arm),
// between the arms and the square, above and beside the mark, there is paper. A mirrored or flipped
// image has other parts of the chart here.
TEST_P(ScanGeometryTest, OrientationMarkIsUprightAndNotMirrored) {
    // Paper white and ink black of the scan in the probed channel tell dark samples from light ones.
    const double white = Mean(L_.markLeft + 1.5, L_.markTop + 0.6, 0.05, probe_);
    const double ink = Mean(L_.markLeft + 0.05, L_.markTop + 0.3, 0.03, probe_);
    ASSERT_GT(white - ink, 60) << "paper " << white << ", ink " << ink;
    const auto dark = [&](double x, double y) { return Mean(x, y, 0.02, probe_) < (white + ink) / 2; };

    const double mx = L_.markLeft, my = L_.markTop;
    EXPECT_TRUE(dark(mx + 0.05, my + 0.05)) << "corner";
    EXPECT_TRUE(dark(mx + kMarkArm - 0.05, my + 0.05)) << "end of the long arm, to the right";
    EXPECT_TRUE(dark(mx + 0.05, my + kMarkShortArm - 0.05)) << "end of the short arm, downwards";
    EXPECT_TRUE(dark(mx + 3 * kMarkBar, my + 3 * kMarkBar)) << "square";
    EXPECT_FALSE(dark(mx + 0.05, my + kMarkShortArm + 0.12)) << "below the short arm";
    EXPECT_FALSE(dark(mx + 0.15, my + 0.15)) << "between the arms and the square";
    EXPECT_FALSE(dark(mx + 0.3, my - 0.08)) << "above the mark";
    EXPECT_FALSE(dark(mx + 0.7, my + 3 * kMarkBar)) << "right of the square";
    EXPECT_LT(place_.Column(mx), Width() / 4) << "the mark lies in the top left";
    EXPECT_LT(place_.Row(my), Height() / 4) << "the mark lies in the top left";
}

// The sharp features lie where the chart has them: each edge of the table within the tolerance of the
// ideal's over the same pixels.
TEST_P(ScanGeometryTest, SharpEdgesLieWhereTheChartHasThem) {
    const Mode& m = GetParam();
    const std::vector<Feature> features = SharpFeatures(L_, fine_);
    std::string offsets;
    for (std::size_t i = 0; i < features.size(); ++i) {
        const Feature& f = features[i];
        SCOPED_TRACE(f.name);
        const std::optional<FoundEdge> e = FindEdge(f);
        if (!e) continue;
        const bool onBoundary = place_.OnChipBoundary(f.edge, f.alongRow);
        const double tolerance = IsLineArt(m) && !onBoundary ? Factor(m) : kTolerance;
        EXPECT_LE(std::fabs(e->scan - e->ideal), tolerance)
            << "scan at " << e->lo + e->scan << ", ideal at " << e->lo + e->ideal;
        char text[80];
        std::snprintf(text, sizeof text, "%s %+.2f%s", i ? "," : "", e->scan - e->ideal, onBoundary ? "" : "*");
        offsets += text;
    }
    std::printf("[%s] scan - ideal, output pixels (* edge inside a chip pixel):%s\n", m.name, offsets.c_str());
}

// Aspect: distances between features far apart across the window, horizontally and vertically, are
// the chart's distances at the requested resolution, so both scale alike. In line art each of the two
// edges may sit on either side of its chip pixel.
TEST_P(ScanGeometryTest, DistancesScaleAlikeAcrossAndDown) {
    const Mode& m = GetParam();
    const std::vector<Feature> features = SharpFeatures(L_, fine_);
    const auto at = [&](const char* name) -> std::optional<double> {
        for (const Feature& f : features) {
            if (f.name != name) continue;
            const std::optional<FoundEdge> e = FindEdge(f);
            if (!e) return std::nullopt;
            return e->lo + e->scan;
        }
        ADD_FAILURE() << "no feature " << name;
        return std::nullopt;
    };
    const std::optional<double> markLeft = at("mark left"), patchRight = at("magenta|yellow");
    const std::optional<double> markTop = at("mark top"), linesTop = at("horizontal 8/600 top");
    ASSERT_TRUE(markLeft && patchRight && markTop && linesTop);
    const double acrossPixels = *patchRight - *markLeft;
    const double downPixels = *linesTop - *markTop;
    const double acrossNominal = (Snap600(L_.patchLeft + 5 * L_.patchWidth) - L_.markLeft) * m.resolution;
    const double downNominal = (fine_.horizontalTop[5] - L_.markTop) * m.resolution;
    const double aspectTolerance = kTolerance + (IsLineArt(m) ? Factor(m) : 0);
    EXPECT_NEAR(acrossPixels, acrossNominal, aspectTolerance) << "horizontal distance";
    EXPECT_NEAR(downPixels, downNominal, aspectTolerance) << "vertical distance";
    std::printf("[%s] distances: across %.2f px (chart %.2f), down %.2f px (chart %.2f), x/y scale ratio %.5f\n",
                m.name, acrossPixels, acrossNominal, downPixels, downNominal,
                (acrossPixels / acrossNominal) / (downPixels / downNominal));
}

INSTANTIATE_TEST_SUITE_P(Modes, ScanGeometryTest, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// Colour order: each patch in the window has its channels, relative to paper white, in the order of
// the ideal's wherever those differ clearly.
class ScanGeometryColourTest : public ScanGeometryTest {};

TEST_P(ScanGeometryColourTest, PatchesKeepTheirChannelOrder) {
    ASSERT_EQ(scan_->file.channels, 3);
    const auto& colours = sim::ChartPatchColours();
    const double paperX = L_.markLeft + 1.5, paperY = L_.markTop + 0.6;
    const double py = (L_.patchTop + L_.patchBottom) / 2;
    std::array<double, 3> paper{};
    for (int c = 0; c < 3; ++c) paper[static_cast<std::size_t>(c)] = Mean(paperX, paperY, 0.05, c);
    int pairs = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const double px = L_.patchLeft + (static_cast<double>(i) + 0.5) * L_.patchWidth;
        if (place_.Column(px + 0.1) >= Width()) break;
        const std::array<double, 3> want{colours[i].r, colours[i].g, colours[i].b};
        std::array<double, 3> got{};
        for (int c = 0; c < 3; ++c) {
            got[static_cast<std::size_t>(c)] = Mean(px, py, 0.08, c) / paper[static_cast<std::size_t>(c)];
        }
        for (std::size_t a = 0; a < 3; ++a) {
            for (std::size_t b = a + 1; b < 3; ++b) {
                if (std::fabs(want[a] - want[b]) < 0.3) continue;
                EXPECT_EQ(want[a] > want[b], got[a] > got[b])
                    << colours[i].name << ": file channels " << a << " and " << b << " read " << got[a] << " and "
                    << got[b] << " of paper white";
                ++pairs;
            }
        }
    }
    EXPECT_GE(pairs, 12) << "the window holds most patches";
}

INSTANTIATE_TEST_SUITE_P(Modes, ScanGeometryColourTest, testing::ValuesIn(kColourModes),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace n40
