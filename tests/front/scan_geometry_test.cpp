// A scan of the test chart through IO_ScanImage against the simulated RX410U, in colour, gray and
// line art at 300 and 600 dpi, has the chart's geometry: right way up and not mirrored, colours in
// their order, the right aspect, and the chart's sharp edges within one pixel of where they lie in
// the ideal rendering at the place the scan looked. No calibration is done, so the test compares
// positions of edges and the order of channel values, never levels.
//
// Where the ideal comes from: the simulator records the scan's place (LastScan: the sheet position of
// the first output pixel and line, and their pitches). At 600 dpi the chip scans at 300 and the
// driver doubles every pixel and line, so the record holds the 300-dpi grid. The ideal is rendered on
// the 600-dpi grid that the doubled image claims to be: output pixel c spans x0 + c/600 from the left
// edge x0 of the chip's first pixel, output row r is the upper or lower half of chip line r / 2. A
// doubled edge can only move in steps of two output pixels, so at 600 dpi the scan's edge lies within
// one 600-dpi pixel of the ideal's, the tolerance asserted for every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "norvex40.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

// The sheet: a chart of half-letter width with the full layout (mark, ramp, patches, both kinds of
// fine lines). The window: 3.5 x 3.4 inches from the page's top left corner.
constexpr double kSheetWidth = 4.25;
constexpr double kSheetLength = 5.5;
constexpr int kWindowRight = 350;   // hundredths of an inch
constexpr int kWindowBottom = 340;
constexpr int kExtraPaper = 18;     // IO_ScanImage reads 0.18 inch more and skips it at the top

// Chart features not in ChartLayout, as the chart lays them out: the fine vertical lines start at the
// ramp's left edge 0.15 inch below the patches and are 0.5 inch tall; groups of four lines of one
// width (in 600-dpi pixels), each line followed by a gap of its width, 0.15 inch between groups. The
// horizontal lines follow 0.1 inch below, from the ramp's left edge to the same distance from the
// right edge, with 0.06 inch between groups.
constexpr std::array<int, 6> kFineLineWidths600{1, 2, 3, 4, 6, 8};
constexpr double kVerticalLinesGap = 0.15;
constexpr double kVerticalLinesHeight = 0.5;
constexpr double kHorizontalLinesGap = 0.06;

// The orientation mark (not compact): an L with a 0.8 inch arm to the right and a 0.48 inch arm down,
// both 0.1 thick, and a 0.2 inch square from (0.2, 0.2) to (0.4, 0.4) from the mark's corner.
constexpr double kMarkArm = 0.8;
constexpr double kMarkBar = 0.1;

double Snap600(double v) { return std::round(v * 600) / 600; }

struct FineLines {
    std::array<double, 6> verticalGroupLeft{};  // x of each group's first line
    double verticalTop = 0;
    std::array<double, 6> horizontalGroupTop{};  // y of each group's first line
    double horizontalBottom = 0;                 // bottom of the last line
};

FineLines FineLinesFor(const sim::ChartLayout& L) {
    FineLines f;
    f.verticalTop = L.patchBottom + 0.15;
    double x = L.rampLeft;
    for (std::size_t g = 0; g < kFineLineWidths600.size(); ++g) {
        f.verticalGroupLeft[g] = x;
        x += 8 * kFineLineWidths600[g] / 600.0 + kVerticalLinesGap;
    }
    double y = f.verticalTop + kVerticalLinesHeight + 0.1;
    for (std::size_t g = 0; g < kFineLineWidths600.size(); ++g) {
        f.horizontalGroupTop[g] = y;
        y += 8 * kFineLineWidths600[g] / 600.0;
        f.horizontalBottom = y - kFineLineWidths600[g] / 600.0;
        y += kHorizontalLinesGap;
    }
    return f;
}

// A decoded bitmap file, rows from the top of the image as it is displayed (a positive height in the
// header stores the rows bottom-up), samples in file order: B, G, R for 24 bits, the palette's grey
// for 8 and 1 bit.
struct Bitmap {
    int width = 0;
    int height = 0;
    int channels = 0;
    int dpi = 0;
    std::vector<float> samples;  // height x width x channels

    float At(int x, int y, int c) const {
        return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                           static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    }
};

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// An uncompressed 1-, 8- or 24-bit bitmap with a 40-byte information header; nullopt with a message
// for anything else or a file shorter than its header says.
std::optional<Bitmap> DecodeBitmap(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Le(b, 14, 4) != 40) return *error = "not a bitmap", std::nullopt;
    const auto width = static_cast<std::int32_t>(Le(b, 18, 4));
    const auto height = static_cast<std::int32_t>(Le(b, 22, 4));
    const std::uint32_t bits = Le(b, 28, 2);
    const std::uint32_t offset = Le(b, 10, 4);
    if (Le(b, 30, 4) != 0 || width <= 0 || height == 0 || width > 20000 || std::abs(height) > 20000 ||
        (bits != 1 && bits != 8 && bits != 24)) {
        return *error = "unsupported bitmap", std::nullopt;
    }
    const std::size_t rows = static_cast<std::size_t>(std::abs(height));
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    const std::size_t paletteEntries = bits == 24 ? 0 : (Le(b, 46, 4) ? Le(b, 46, 4) : 1u << bits);
    if (paletteEntries > 256 || offset < 54 + 4 * paletteEntries || offset + rows * rowBytes > b.size()) {
        return *error = "bitmap shorter than its header", std::nullopt;
    }
    Bitmap out;
    out.width = width;
    out.height = static_cast<int>(rows);
    out.channels = bits == 24 ? 3 : 1;
    out.dpi = static_cast<int>(std::lround(Le(b, 38, 4) * 0.0254));
    out.samples.resize(rows * static_cast<std::size_t>(width) * static_cast<std::size_t>(out.channels));
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t stored = height > 0 ? rows - 1 - r : r;
        const std::uint8_t* row = b.data() + offset + stored * rowBytes;
        float* dst = out.samples.data() + r * static_cast<std::size_t>(width) * static_cast<std::size_t>(out.channels);
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            if (bits == 24) {
                for (std::size_t c = 0; c < 3; ++c) dst[3 * x + c] = row[3 * x + c];
                continue;
            }
            const unsigned index = bits == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1u;
            if (index >= paletteEntries) return *error = "palette index out of range", std::nullopt;
            dst[x] = b[54 + 4 * index + 1];  // the entry's green (B, G, R, 0): grey palettes
        }
    }
    return out;
}

// Where the file's pixels lie on the sheet: output pixel c spans x0 + c * dx .. + dx, output row r is
// centred at y0 + r * dy (inches).
struct Placement {
    double x0 = 0, dx = 0, y0 = 0, dy = 0;
    double Column(double x) const { return (x - x0) / dx; }  // continuous: pixel c spans [c, c + 1)
    double Row(double y) const { return (y - y0) / dy + 0.5; }
};

// A profile along a row or column, averaged across a band, and its edge: the first crossing of the
// mid level between the profile's extremes in the search range, in the wanted direction, to a
// fraction of a pixel (by linear interpolation). nullopt when the range holds no such crossing.
std::vector<double> Profile(const Bitmap& image, int channel, bool alongX, int from, int to, int bandLo, int bandHi) {
    std::vector<double> p;
    for (int i = from; i < to; ++i) {
        double sum = 0;
        for (int k = bandLo; k < bandHi; ++k) sum += alongX ? image.At(i, k, channel) : image.At(k, i, channel);
        p.push_back(sum / (bandHi - bandLo));
    }
    return p;
}

std::optional<double> Edge(const std::vector<double>& p, bool falling) {
    const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
    if (p.empty() || *hi - *lo < 20) return std::nullopt;  // no contrast in the range
    const double mid = (*hi + *lo) / 2;
    for (std::size_t i = 1; i < p.size(); ++i) {
        const bool crosses = falling ? (p[i - 1] > mid && p[i] <= mid) : (p[i - 1] < mid && p[i] >= mid);
        if (crosses) return static_cast<double>(i - 1) + (p[i - 1] - mid) / (p[i - 1] - p[i]);
    }
    return std::nullopt;
}

// A sharp feature of the chart: an edge across x (a vertical edge, found along a row band at `at`) or
// across y, searched between `from` and `to` (inches on the sheet), light to dark or dark to light.
struct Feature {
    const char* name;
    bool alongX;
    double at, from, to;
    bool falling;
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

class ScanGeometryTest : public test::DriverFixture, public testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        AddScanner(0);
        mech_ = sim::FindScanMechanics(*Sim().Scanner(0));
        ASSERT_NE(mech_, nullptr);
        mech_->feeder().Push(sim::Sheet::Chart(kSheetWidth, kSheetLength));
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    }

    // A request as a host fills it (the defaults of IO_Scan_New) for the mode and the window.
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
        r.field46 = 1;
        r.field58 = 1;
        r.threshold = 128;
        r.monoChannel = 2;
        r.bottom = kWindowBottom;
        r.right = kWindowRight;
        return r;
    }

    sim::ScanMechanics* mech_ = nullptr;
};

TEST_P(ScanGeometryTest, ChartKeepsItsGeometry) {
    const Mode& m = GetParam();
    const int dpi = m.resolution;
    const int factor = dpi == 600 ? 2 : 1;  // output pixels per chip pixel
    PageRequest request = Request(m);
    const std::filesystem::path path = dataFolder_.path() / "chart.bmp";
    int width = 0, height = 0;
    ASSERT_EQ(IO_ScanImage(&request, path.c_str(), &width, &height), 1);
    EXPECT_EQ(height, dpi * kWindowBottom / 100) << "the window's lines after the skip";

    std::string error;
    const std::optional<Bitmap> scan = DecodeBitmap(path, &error);
    ASSERT_TRUE(scan) << error;
    ASSERT_EQ(scan->width, width);
    ASSERT_EQ(scan->height, height);
    ASSERT_EQ(scan->channels, m.imageType == 4 ? 3 : 1);
    EXPECT_EQ(scan->dpi, dpi);

    // The chip's scan: at the chip's resolution, the window plus the extra paper.
    const sim::ScanRecord& r = mech_->LastScan();
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.pixels * static_cast<std::uint32_t>(factor), static_cast<std::uint32_t>(width));
    EXPECT_EQ(r.lines * static_cast<std::uint32_t>(factor),
              static_cast<std::uint32_t>(dpi * (kWindowBottom + kExtraPaper) / 100));
    EXPECT_EQ(r.channels, m.imageType == 4 ? 3 : 1);
    EXPECT_NEAR(r.pixelPitchX, static_cast<double>(factor) / dpi, 1e-9);
    const int skipped = dpi * kExtraPaper / 100 / factor;  // chip lines before the file's first row
    Placement place;
    place.x0 = r.firstPixelX - r.pixelPitchX / 2;
    place.dx = r.pixelPitchX / factor;
    place.dy = r.linePitchY / factor;
    place.y0 = r.firstLineY + (skipped - 0.5) * r.linePitchY + place.dy / 2;
    std::printf("[%s] scan place: x0 %.4f in, y0 %.4f in, line pitch %.6f in (nominal %.6f)\n", m.name, place.x0,
                place.y0, r.linePitchY, static_cast<double>(factor) / dpi);

    // The ideal on the file's grid, as the file's channels: B, G, R for colour, the sampled channel
    // for gray and line art.
    const sim::Sheet chart = sim::Sheet::Chart(kSheetWidth, kSheetLength);
    const sim::RgbImage rgb = sim::RenderSheetRegion(chart, place.x0, place.dx, width, place.y0, place.dy, height);
    Bitmap ideal;
    ideal.width = width;
    ideal.height = height;
    ideal.channels = scan->channels;
    ideal.samples.reserve(scan->samples.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (ideal.channels == 3) {
                for (int c = 2; c >= 0; --c) ideal.samples.push_back(rgb.At(x, y, c));
            } else {
                ideal.samples.push_back(rgb.At(x, y, r.channel));
            }
        }
    }
    EXPECT_EQ(r.channel, m.imageType == 4 ? 0 : 1) << "gray and line art sample the green channel";
    const int probe = ideal.channels == 3 ? 1 : 0;  // edges are searched in green

    const sim::ChartLayout L = sim::ChartLayoutFor(kSheetWidth, kSheetLength);
    const FineLines fine = FineLinesFor(L);
    const auto col = [&](double x) { return static_cast<int>(std::floor(place.Column(x))); };
    const auto row = [&](double y) { return static_cast<int>(std::floor(place.Row(y))); };
    // The mean of a square of side 2h inches around (x, y) in one channel.
    const auto mean = [&](const Bitmap& image, double x, double y, double h, int c) {
        double sum = 0;
        int n = 0;
        for (int yy = std::max(row(y - h), 0); yy <= std::min(row(y + h), height - 1); ++yy) {
            for (int xx = std::max(col(x - h), 0); xx <= std::min(col(x + h), width - 1); ++xx, ++n) {
                sum += image.At(xx, yy, c);
            }
        }
        EXPECT_GT(n, 0) << "sample square (" << x << ", " << y << ") outside the window";
        return n ? sum / n : 0.0;
    };

    // Paper white and ink black of the scan in the probed channel, for classifying samples.
    const double white = mean(*scan, L.markLeft + 1.5, L.markTop + 0.6, 0.05, probe);
    const double ink = mean(*scan, L.markLeft + 0.05, L.markTop + 0.3, 0.03, probe);
    ASSERT_GT(white - ink, 60) << "paper and ink must be told apart: white " << white << ", ink " << ink;
    const auto dark = [&](double x, double y) { return mean(*scan, x, y, 0.02, probe) < (white + ink) / 2; };

    // (a) Right way up and not mirrored: the L's long arm runs right from the top left corner, its
    // short arm down, the square lies inside the L; beyond the short arm, between the arms and the
    // square, and where a flipped or transposed mark would be, there is paper.
    {
        SCOPED_TRACE("orientation mark");
        const double mx = L.markLeft, my = L.markTop;
        EXPECT_TRUE(dark(mx + 0.05, my + 0.05)) << "corner";
        EXPECT_TRUE(dark(mx + kMarkArm - 0.05, my + 0.05)) << "end of the long arm, to the right";
        EXPECT_TRUE(dark(mx + 0.05, my + 0.6 * kMarkArm - 0.05)) << "end of the short arm, downwards";
        EXPECT_TRUE(dark(mx + 0.3, my + 0.3)) << "square";
        EXPECT_FALSE(dark(mx + 0.05, my + kMarkArm - 0.05)) << "below the short arm (transposed)";
        EXPECT_FALSE(dark(mx + 0.15, my + 0.15)) << "between the arms and the square";
        EXPECT_FALSE(dark(mx + 0.3, my - 0.1 + 0.02)) << "above the mark (upside down)";
        EXPECT_FALSE(dark(kSheetWidth - mx - 0.3, my + 0.3)) << "the square's mirror image (mirrored)";
        EXPECT_FALSE(dark(mx + 0.7, my + 0.3)) << "right of the square";
        EXPECT_LT(col(mx), width / 4) << "the mark lies in the top left";
        EXPECT_LT(row(my), height / 4);
    }

    // (b) Colour order: each patch wholly in the window has its channels, relative to paper white,
    // in the order of the ideal's wherever the ideal's differ clearly (the file is B, G, R).
    if (m.imageType == 4) {
        const auto& colours = sim::ChartPatchColours();
        const double py = (L.patchTop + L.patchBottom) / 2;
        std::array<double, 3> paper{};
        for (int c = 0; c < 3; ++c) paper[static_cast<std::size_t>(c)] = mean(*scan, L.markLeft + 1.5, L.markTop + 0.6, 0.05, c);
        int checked = 0;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const double px = L.patchLeft + (static_cast<double>(i) + 0.5) * L.patchWidth;
            if (col(px + 0.1) >= width) break;
            const std::array<double, 3> want{colours[i].b, colours[i].g, colours[i].r};  // file order
            std::array<double, 3> got{};
            for (int c = 0; c < 3; ++c) {
                got[static_cast<std::size_t>(c)] = mean(*scan, px, py, 0.08, c) / paper[static_cast<std::size_t>(c)];
            }
            for (std::size_t a = 0; a < 3; ++a) {
                for (std::size_t b = a + 1; b < 3; ++b) {
                    if (std::fabs(want[a] - want[b]) < 0.3) continue;
                    EXPECT_EQ(want[a] > want[b], got[a] > got[b])
                        << colours[i].name << ": file channels " << a << " and " << b << " read " << got[a] << " and "
                        << got[b] << " of white";
                    ++checked;
                }
            }
        }
        EXPECT_GE(checked, 12) << "the window holds most patches";
    }

    // (d) Sharp features: edges of the mark, the patches and the fine lines, searched in the scan and
    // in the ideal in the same range.
    const double patchMid = (L.patchTop + L.patchBottom) / 2;
    const double verticalMid = fine.verticalTop + kVerticalLinesHeight / 2;
    const auto patchEdge = [&](int k) { return Snap600(L.patchLeft + k * L.patchWidth); };
    const Feature features[] = {
        {"mark left", true, L.markTop + 0.3, L.markLeft - 0.1, L.markLeft + 0.05, true},
        {"mark top", false, L.markLeft + 0.5, L.markTop - 0.1, L.markTop + 0.05, true},
        {"mark arm end", true, L.markTop + 0.05, L.markLeft + kMarkArm - 0.05, L.markLeft + kMarkArm + 0.1, false},
        {"mark arm bottom", false, L.markLeft + 0.6, L.markTop + 0.05, L.markTop + 0.2, false},
        {"square left", true, L.markTop + 0.3, L.markLeft + 2 * kMarkBar - 0.05, L.markLeft + 0.25, true},
        {"square bottom", false, L.markLeft + 0.3, L.markTop + 0.35, L.markTop + 0.45, false},
        {"patch top", false, L.patchLeft + 0.5 * L.patchWidth, L.patchTop - 0.05, L.patchTop + 0.05, true},
        {"patch bottom", false, L.patchLeft + 0.5 * L.patchWidth, L.patchBottom - 0.05, L.patchBottom + 0.1, false},
        {"red|green", true, patchMid, patchEdge(1) - 0.1, patchEdge(1) + 0.1, false},
        {"green|blue", true, patchMid, patchEdge(2) - 0.1, patchEdge(2) + 0.1, true},
        {"blue|cyan", true, patchMid, patchEdge(3) - 0.1, patchEdge(3) + 0.1, false},
        {"cyan|magenta", true, patchMid, patchEdge(4) - 0.1, patchEdge(4) + 0.1, true},
        {"magenta|yellow", true, patchMid, patchEdge(5) - 0.1, patchEdge(5) + 0.1, false},
        {"vertical 4/600 left", true, verticalMid, fine.verticalGroupLeft[3] - 0.05, fine.verticalGroupLeft[3] + 0.004, true},
        {"vertical 6/600 left", true, verticalMid, fine.verticalGroupLeft[4] - 0.05, fine.verticalGroupLeft[4] + 0.006, true},
        {"vertical 8/600 left", true, verticalMid, fine.verticalGroupLeft[5] - 0.05, fine.verticalGroupLeft[5] + 0.008, true},
        {"vertical 8/600 right", true, verticalMid, fine.verticalGroupLeft[5] + 6 * 8 / 600.0 + 0.004,
         fine.verticalGroupLeft[5] + 0.2, false},
        {"vertical lines top", false, fine.verticalGroupLeft[5] + 0.004, fine.verticalTop - 0.05, fine.verticalTop + 0.05, true},
        {"horizontal 4/600 top", false, 2.0, fine.horizontalGroupTop[3] - 0.04, fine.horizontalGroupTop[3] + 0.004, true},
        {"horizontal 6/600 top", false, 2.0, fine.horizontalGroupTop[4] - 0.04, fine.horizontalGroupTop[4] + 0.006, true},
        {"horizontal 8/600 top", false, 2.0, fine.horizontalGroupTop[5] - 0.04, fine.horizontalGroupTop[5] + 0.008, true},
        {"horizontal 8/600 bottom", false, 2.0, fine.horizontalBottom - 0.006, fine.horizontalBottom + 0.05, false},
    };
    std::vector<double> scanEdge(std::size(features));
    std::string report;
    for (std::size_t i = 0; i < std::size(features); ++i) {
        const Feature& f = features[i];
        SCOPED_TRACE(f.name);
        // The band: 0.02 inch either side of the profile's line.
        const int lo = f.alongX ? col(f.from) : row(f.from);
        const int hi = f.alongX ? col(f.to) + 1 : row(f.to) + 1;
        const int bandLo = f.alongX ? row(f.at - 0.02) : col(f.at - 0.02);
        const int bandHi = f.alongX ? row(f.at + 0.02) + 1 : col(f.at + 0.02) + 1;
        ASSERT_GE(lo, 0);
        ASSERT_LE(hi, f.alongX ? width : height);
        ASSERT_GE(bandLo, 0);
        ASSERT_LE(bandHi, f.alongX ? height : width);
        const std::optional<double> want = Edge(Profile(ideal, probe, f.alongX, lo, hi, bandLo, bandHi), f.falling);
        const std::optional<double> got = Edge(Profile(*scan, probe, f.alongX, lo, hi, bandLo, bandHi), f.falling);
        ASSERT_TRUE(want) << "the ideal shows the edge";
        ASSERT_TRUE(got) << "the scan shows the edge";
        EXPECT_LE(std::fabs(*got - *want), 1.0) << "scan at " << lo + *got << ", ideal at " << lo + *want;
        scanEdge[i] = lo + *got;
        char line[96];
        std::snprintf(line, sizeof line, " %s %+.2f", f.name, *got - *want);
        report += line;
    }
    std::printf("[%s] scan - ideal (pixels):%s\n", m.name, report.c_str());

    // (c) Aspect: distances between features across the window, in both directions, are the chart's
    // distances at the requested resolution (within one pixel), and so scale alike.
    const auto index = [&](const char* name) {
        for (std::size_t i = 0; i < std::size(features); ++i) {
            if (std::string(features[i].name) == name) return i;
        }
        ADD_FAILURE() << "no feature " << name;
        return std::size_t{0};
    };
    const double across = scanEdge[index("magenta|yellow")] - scanEdge[index("mark left")];
    const double down = scanEdge[index("horizontal 8/600 top")] - scanEdge[index("mark top")];
    const double acrossNominal = (patchEdge(5) - L.markLeft) * dpi;
    const double downNominal = (fine.horizontalGroupTop[5] - L.markTop) * dpi;
    EXPECT_NEAR(across, acrossNominal, 1.0) << "horizontal distance in pixels";
    EXPECT_NEAR(down, downNominal, 1.0) << "vertical distance in pixels";
    std::printf("[%s] aspect: across %.2f px (nominal %.2f), down %.2f px (nominal %.2f), ratio x/y %.5f\n", m.name,
                across, acrossNominal, down, downNominal, (across / acrossNominal) / (down / downNominal));
}

INSTANTIATE_TEST_SUITE_P(Modes, ScanGeometryTest, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace n40
