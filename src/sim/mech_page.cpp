// The pages the simulated scanner sees: the built-in test chart (axis-aligned rectangles rendered
// with exact area coverage), the white calibration sheet and image files, and their ideal renderings.
#include <algorithm>
#include <array>
#include <cmath>

#include "sim/mech.h"

namespace n40::sim {
namespace {

using mechgeom::kBackingReflectance;

constexpr float kInk = 0.04f;           // black strokes, the orientation mark
constexpr float kBorderGrey = 0.12f;    // the dark strips at both sides
constexpr double kBucketInch = 0.05;    // height of the row buckets of the chart's rectangle index
constexpr double kGrid = 600;           // chart edges lie on this grid (per inch)

// Linear reflectances of the chart's colour patches, left to right.
const std::vector<ChartColour> kPatchColours = {
    {"red", 0.85f, 0.10f, 0.10f},    {"green", 0.10f, 0.75f, 0.15f},  {"blue", 0.10f, 0.15f, 0.85f},
    {"cyan", 0.10f, 0.75f, 0.85f},   {"magenta", 0.80f, 0.12f, 0.75f}, {"yellow", 0.90f, 0.85f, 0.10f},
    {"orange", 0.90f, 0.45f, 0.08f}, {"black", 0.04f, 0.04f, 0.04f},
};

// Thin-line widths of the line blocks, in 600-dpi pixels.
constexpr std::array<int, 6> kLineWidths600{1, 2, 3, 4, 6, 8};

// Strokes of the text-like glyphs, in inches within a 0.07 x 0.125 glyph cell (baseline at 0.10).
struct Stroke {
    float x0, y0, x1, y1;
};
constexpr std::array<Stroke, 7> kGlyphStrokes{{
    {0.008f, 0.030f, 0.020f, 0.100f},  // left stem
    {0.042f, 0.030f, 0.054f, 0.100f},  // right stem
    {0.008f, 0.000f, 0.020f, 0.100f},  // ascender
    {0.008f, 0.030f, 0.054f, 0.042f},  // top bar
    {0.008f, 0.060f, 0.054f, 0.072f},  // middle bar
    {0.008f, 0.088f, 0.054f, 0.100f},  // bottom bar
    {0.042f, 0.030f, 0.054f, 0.125f},  // descender
}};
constexpr double kGlyphWidth = 0.07;
constexpr double kLinePitch = 0.17;

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Rect {
    float x0, y0, x1, y1;
    float r, g, b;
};

// Paints `colour` over the pixels of a row that [rx0, rx1) covers, blending by area coverage.
void PaintSpan(const Rect& rect, float coverY, double x0, double dx, int count, float* out, int stride) {
    const double first = (rect.x0 - x0) / dx;
    const double last = (rect.x1 - x0) / dx;
    int i0 = static_cast<int>(std::floor(first));
    int i1 = static_cast<int>(std::ceil(last));
    i0 = std::max(i0, 0);
    i1 = std::min(i1, count);
    float* r = out;
    float* g = out + stride;
    float* b = out + 2 * static_cast<std::ptrdiff_t>(stride);
    for (int i = i0; i < i1; ++i) {
        const double lo = std::max(static_cast<double>(i), first);
        const double hi = std::min(static_cast<double>(i + 1), last);
        const float c = static_cast<float>(hi - lo) * coverY;
        if (c <= 0) continue;
        if (c >= 1) {
            r[i] = rect.r;
            g[i] = rect.g;
            b[i] = rect.b;
        } else {
            r[i] += (rect.r - r[i]) * c;
            g[i] += (rect.g - g[i]) * c;
            b[i] += (rect.b - b[i]) * c;
        }
    }
}

class ChartSource final : public PageSource {
public:
    ChartSource(double width, double length, bool back) : layout_(ChartLayoutFor(width, length)), back_(back) {
        Build(width, length);
        buckets_.resize(static_cast<std::size_t>(std::ceil(length / kBucketInch)) + 1);
        for (std::uint32_t i = 0; i < rects_.size(); ++i) {
            const Rect& r = rects_[i];
            const auto b0 = static_cast<std::size_t>(std::max(0.0, std::floor(r.y0 / kBucketInch)));
            const auto b1 = std::min(buckets_.size() - 1, static_cast<std::size_t>(std::floor(r.y1 / kBucketInch)));
            for (std::size_t b = b0; b <= b1; ++b) buckets_[b].push_back(i);
        }
    }

    void RenderRow(double y, double dy, double x0, double dx, int count, float* out, int stride) const override {
        std::fill(out, out + count, 1.0f);
        std::fill(out + stride, out + stride + count, 1.0f);
        std::fill(out + 2 * static_cast<std::ptrdiff_t>(stride), out + 2 * static_cast<std::ptrdiff_t>(stride) + count, 1.0f);
        if (dy <= 0) dy = 1.0 / 600;
        const double top = y - dy / 2;
        const double bottom = y + dy / 2;
        const long last = static_cast<long>(buckets_.size()) - 1;
        const long b0 = std::clamp(static_cast<long>(std::floor(top / kBucketInch)), 0L, last);
        const long b1 = std::clamp(static_cast<long>(std::floor(bottom / kBucketInch)), 0L, last);
        const std::vector<std::uint32_t>* list = &buckets_[static_cast<std::size_t>(b0)];
        std::vector<std::uint32_t> merged;
        if (b1 > b0) {
            // A tall row (a coarse rendering) meets several buckets: paint each rectangle once, in order.
            for (long b = b0; b <= b1; ++b) {
                const auto& l = buckets_[static_cast<std::size_t>(b)];
                merged.insert(merged.end(), l.begin(), l.end());
            }
            std::sort(merged.begin(), merged.end());
            merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
            list = &merged;
        }
        for (std::uint32_t index : *list) {
            const Rect& r = rects_[index];
            const double cover = (std::min<double>(bottom, r.y1) - std::max<double>(top, r.y0)) / dy;
            if (cover <= 0) continue;
            PaintSpan(r, static_cast<float>(std::min(cover, 1.0)), x0, dx, count, out, stride);
        }
    }

private:
    // Edges lie on the 600-dpi grid, so that the sensor's pixels and any rendering that samples
    // that grid see every edge whole and the painter's blending of abutting rectangles is exact.
    void Add(double x0, double y0, double x1, double y1, float r, float g, float b) {
        const auto snap = [](double v) { return std::round(v * kGrid) / kGrid; };
        x0 = snap(x0);
        x1 = snap(x1);
        y0 = snap(y0);
        y1 = snap(y1);
        if (x1 <= x0 || y1 <= y0) return;
        rects_.push_back({static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1), r, g, b});
    }
    void AddGrey(double x0, double y0, double x1, double y1, float v) { Add(x0, y0, x1, y1, v, v, v); }

    void Build(double w, double h) {
        const ChartLayout& L = layout_;
        const bool compact = h < 5;
        // Dark strips along both sides, as the guides' shadow shows on a real page edge.
        AddGrey(0, 0, L.borderWidth, h, kBorderGrey);
        AddGrey(w - L.borderWidth, 0, w, h, kBorderGrey);

        // Orientation mark at the top left: an L whose arms differ in length, and a square beside it,
        // so that any flip or rotation of the image shows.
        const double arm = compact ? 0.5 : 0.8;
        const double bar = compact ? 0.06 : 0.1;
        AddGrey(L.markLeft, L.markTop, L.markLeft + arm, L.markTop + bar, kInk);
        AddGrey(L.markLeft, L.markTop, L.markLeft + bar, L.markTop + arm * 0.6, kInk);
        AddGrey(L.markLeft + 2 * bar, L.markTop + 2 * bar, L.markLeft + 4 * bar, L.markTop + 4 * bar, kInk);
        // The back's mark has a second square below the first, so that the sides tell apart.
        if (back_) AddGrey(L.markLeft + 2 * bar, L.markTop + 5 * bar, L.markLeft + 4 * bar, L.markTop + 7 * bar, kInk);

        for (int i = 0; i < kChartRampSteps; ++i) {
            const double x = L.rampLeft + i * L.rampStepWidth;
            AddGrey(x, L.rampTop, x + L.rampStepWidth, L.rampBottom, static_cast<float>(i) / (kChartRampSteps - 1));
        }
        for (std::size_t i = 0; i < kPatchColours.size(); ++i) {
            const double x = L.patchLeft + static_cast<double>(i) * L.patchWidth;
            const ChartColour& c = kPatchColours[i];
            Add(x, L.patchTop, x + L.patchWidth, L.patchBottom, c.r, c.g, c.b);
        }

        // Fine lines: groups of four vertical lines of each width, then groups of horizontal ones.
        const double left = L.rampLeft;
        const double right = w - L.rampLeft;
        double y = L.patchBottom + 0.15;
        const double blockHeight = compact ? 0.2 : 0.5;
        double x = left;
        for (int width600 : kLineWidths600) {
            const double lw = width600 / 600.0;
            for (int k = 0; k < 4 && x + lw <= right; ++k, x += 2 * lw) AddGrey(x, y, x + lw, y + blockHeight, kInk);
            x += 0.15;
        }
        y += blockHeight + 0.1;
        if (!compact) {
            for (int width600 : kLineWidths600) {
                const double lw = width600 / 600.0;
                for (int k = 0; k < 4; ++k, y += 2 * lw) AddGrey(left, y, right, y + lw, kInk);
                y += 0.06;
            }
            y += 0.1;
        }

        // Text-like strokes: lines of words of pseudo-glyphs, from a fixed seed.
        std::uint64_t state = back_ ? 0x4261636bull : 0x4368617274ull;  // same chart on every run
        for (double line = y; line + 0.13 <= h - 0.1; line += kLinePitch) {
            double gx = left;
            while (gx < right) {
                const int letters = 2 + static_cast<int>(SplitMix(state) % 7);
                if (gx + letters * kGlyphWidth > right) break;
                for (int g = 0; g < letters; ++g, gx += kGlyphWidth) {
                    std::uint64_t bits = SplitMix(state);
                    unsigned mask = static_cast<unsigned>(bits & 0x7F);
                    if ((mask & 0x07) == 0) mask |= 1u << (bits >> 8) % 3;  // every glyph has a stem
                    for (std::size_t s = 0; s < kGlyphStrokes.size(); ++s) {
                        if (!(mask & (1u << s))) continue;
                        const Stroke& st = kGlyphStrokes[s];
                        AddGrey(gx + st.x0, line + st.y0, gx + st.x1, line + st.y1, kInk);
                    }
                }
                gx += 0.05;
            }
        }
    }

    ChartLayout layout_;
    bool back_;
    std::vector<Rect> rects_;
    std::vector<std::vector<std::uint32_t>> buckets_;
};

class WhiteSource final : public PageSource {
public:
    void RenderRow(double, double, double, double, int count, float* out, int stride) const override {
        for (int p = 0; p < 3; ++p) std::fill(out + p * static_cast<std::ptrdiff_t>(stride), out + p * static_cast<std::ptrdiff_t>(stride) + count, 1.0f);
    }
};

class ImageSource final : public PageSource {
public:
    ImageSource(RgbImage image, double dpi) : image_(std::move(image)), dpi_(dpi) {
        for (int i = 0; i < 256; ++i) lut_[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
    }

    // Each pixel sees the image over its area: the image pixels it covers, weighted by how much of
    // each it covers (a sensor pixel across an edge of the picture sees both sides of it).
    void RenderRow(double y, double dy, double x0, double dx, int count, float* out, int stride) const override {
        if (!(dy > 0)) dy = 1.0 / 600;
        const double top = std::max(0.0, (y - dy / 2) * dpi_);
        const double bottom = std::min(static_cast<double>(image_.height), (y + dy / 2) * dpi_);
        for (int i = 0; i < count; ++i) {
            const double left = std::max(0.0, (x0 + i * dx) * dpi_);
            const double right = std::min(static_cast<double>(image_.width), (x0 + (i + 1) * dx) * dpi_);
            float sum[3] = {0, 0, 0};
            double area = 0;
            for (int row = static_cast<int>(top); row < bottom; ++row) {
                const double h = std::min<double>(row + 1, bottom) - std::max<double>(row, top);
                if (h <= 0) continue;
                const std::uint8_t* src = image_.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image_.width) * 3;
                for (int col = static_cast<int>(left); col < right; ++col) {
                    const double w = (std::min<double>(col + 1, right) - std::max<double>(col, left)) * h;
                    if (w <= 0) continue;
                    const std::uint8_t* p = src + static_cast<std::size_t>(col) * 3;
                    for (int c = 0; c < 3; ++c) sum[c] += static_cast<float>(w) * lut_[p[c]];
                    area += w;
                }
            }
            if (!(area > 0)) {
                // A pixel whose area lies off the picture sees its nearest pixel.
                const int row = std::clamp(static_cast<int>(std::floor(y * dpi_)), 0, image_.height - 1);
                const int col = std::clamp(static_cast<int>(std::floor((x0 + (i + 0.5) * dx) * dpi_)), 0, image_.width - 1);
                const std::uint8_t* p = image_.pixels.data() +
                                        (static_cast<std::size_t>(row) * static_cast<std::size_t>(image_.width) +
                                         static_cast<std::size_t>(col)) * 3;
                for (int c = 0; c < 3; ++c) sum[c] = lut_[p[c]];
                area = 1;
            }
            out[i] = static_cast<float>(sum[0] / area);
            out[stride + i] = static_cast<float>(sum[1] / area);
            out[2 * stride + i] = static_cast<float>(sum[2] / area);
        }
    }

private:
    RgbImage image_;
    double dpi_;
    std::array<float, 256> lut_{};
};

}  // namespace

const std::vector<ChartColour>& ChartPatchColours() { return kPatchColours; }

ChartLayout ChartLayoutFor(double w, double h) {
    ChartLayout L{};
    const bool compact = h < 5;
    L.borderWidth = compact ? 0.06 : 0.12;
    L.markLeft = compact ? 0.15 : 0.3;
    L.markTop = compact ? 0.12 : 0.25;
    L.rampLeft = compact ? 0.15 : 0.3;
    L.rampTop = compact ? 0.55 : 1.0;
    L.rampBottom = L.rampTop + (compact ? 0.2 : 0.4);
    L.rampStepWidth = (w - 2 * L.rampLeft) / kChartRampSteps;
    L.patchLeft = L.rampLeft;
    L.patchTop = L.rampBottom + 0.1;
    L.patchBottom = L.patchTop + (compact ? 0.2 : 0.4);
    L.patchWidth = (w - 2 * L.rampLeft) / static_cast<double>(kPatchColours.size());
    return L;
}

Sheet::Sheet(Kind kind, double width, double length, std::string name, std::shared_ptr<const PageSource> source)
    : kind_(kind), width_(width), length_(length), name_(std::move(name)), source_(std::move(source)) {}

Sheet Sheet::Chart(double widthInch, double lengthInch) {
    widthInch = std::clamp(widthInch, 1.0, 20.0);
    lengthInch = std::clamp(lengthInch, 1.0, 60.0);
    return Sheet(Kind::kChart, widthInch, lengthInch, "chart",
                 std::make_shared<ChartSource>(widthInch, lengthInch, false));
}

Sheet Sheet::ChartBack(double widthInch, double lengthInch) {
    widthInch = std::clamp(widthInch, 1.0, 20.0);
    lengthInch = std::clamp(lengthInch, 1.0, 60.0);
    return Sheet(Kind::kChart, widthInch, lengthInch, "chart-back",
                 std::make_shared<ChartSource>(widthInch, lengthInch, true));
}

Sheet Sheet::White(double widthInch, double lengthInch) {
    widthInch = std::clamp(widthInch, 0.5, 20.0);
    lengthInch = std::clamp(lengthInch, 0.5, 60.0);
    return Sheet(Kind::kWhite, widthInch, lengthInch, "white", std::make_shared<WhiteSource>());
}

Sheet Sheet::FromImage(RgbImage image, double dpi, std::string name) {
    dpi = ImageSheetDpi(dpi);
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        // Not a usable image: an all-white pixel stands in.
        image = RgbImage{1, 1, {255, 255, 255}};
    }
    const double w = image.width / dpi;
    const double h = image.height / dpi;
    return Sheet(Kind::kImage, w, h, std::move(name), std::make_shared<ImageSource>(std::move(image), dpi));
}

std::optional<Sheet> Sheet::FromFile(const std::string& path, double dpi, std::string* error) {
    RgbImage image;
    if (!LoadImageFile(path, dpi, &image, error)) return std::nullopt;
    return FromImage(std::move(image), dpi, path);
}

void Sheet::RenderRow(double y, double dy, double x0, double dx, int count, float* out) const {
    if (count <= 0) return;
    const auto backing = static_cast<float>(kBackingReflectance);
    std::fill(out, out + 3 * static_cast<std::ptrdiff_t>(count), backing);
    if (!(y >= 0 && y < length_) || !(dx > 0)) return;
    // Pixels whose centre lies on the sheet.
    const double first = std::ceil((0 - x0) / dx - 0.5);
    const double last = std::ceil((width_ - x0) / dx - 0.5);
    const int i0 = static_cast<int>(std::clamp(first, 0.0, static_cast<double>(count)));
    const int i1 = static_cast<int>(std::clamp(last, 0.0, static_cast<double>(count)));
    if (i1 <= i0) return;
    source_->RenderRow(y, dy, x0 + i0 * dx, dx, i1 - i0, out + i0, count);
}

RgbImage RenderSheetRegion(const Sheet& sheet, double x0, double dx, int cols, double y0, double dy, int rows) {
    RgbImage image;
    if (cols <= 0 || rows <= 0 || !(dx > 0)) return image;
    image.width = cols;
    image.height = rows;
    image.pixels.resize(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) * 3);
    // Pixels wider than the 600-dpi grid are the mean of sub-pixels on that grid, as the sensor's
    // averaging forms them.
    const int sub = std::clamp(static_cast<int>(std::ceil(dx * kGrid - 1e-6)), 1, 16);
    const int fine = cols * sub;
    std::vector<float> row(static_cast<std::size_t>(fine) * 3);
    for (int r = 0; r < rows; ++r) {
        sheet.RenderRow(y0 + r * dy, std::fabs(dy), x0, dx / sub, fine, row.data());
        std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) * 3;
        for (int c = 0; c < cols; ++c) {
            for (int p = 0; p < 3; ++p) {
                float sum = 0;
                for (int s = 0; s < sub; ++s) sum += row[static_cast<std::size_t>(p * fine + c * sub + s)];
                const float v = std::clamp(sum / static_cast<float>(sub), 0.0f, 1.0f);
                dst[c * 3 + p] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
            }
        }
    }
    return image;
}

RgbImage RenderSheet(const Sheet& sheet, double dpi) {
    if (!(dpi > 0 && dpi <= 4800)) return {};
    const int cols = static_cast<int>(std::lround(sheet.width() * dpi));
    const int rows = static_cast<int>(std::lround(sheet.length() * dpi));
    return RenderSheetRegion(sheet, 0, 1 / dpi, cols, 0.5 / dpi, 1 / dpi, rows);
}

}  // namespace n40::sim
