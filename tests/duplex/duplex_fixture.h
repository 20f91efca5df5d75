// Two-sided scans through the exports against the simulated RX720P and Norvex40: a scanner with the
// simulated mechanics, a host's page request, a scan of both sides, and the comparison of each side
// with the ideal rendering of what that side of the sheet shows.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/calibration_fixture.h"
#include "sim/mech.h"
#include "sim/scanner_model.h"
#include "sim/two_sided_board.h"

namespace n40::test {

// One side of a scanned page, as the host received it.
struct SideImage {
    int width = 0;
    int height = 0;
    int channels = 1;  // 1 gray, 3 colour (blue, green, red per pixel), 0 line art (packed bits)
    std::vector<std::uint8_t> bytes;

    int RowBytes() const { return channels == 0 ? (width + 7) / 8 : width * channels; }
    // 0..255; line art gives 0 or 255.
    int At(int x, int y, int c) const {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(RowBytes());
        if (channels == 0) return (bytes[row + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1 ? 255 : 0;
        if (channels == 1) return bytes[row + static_cast<std::size_t>(x)];
        return bytes[row + static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(2 - c)];  // stored B, G, R
    }
};

struct DuplexScan {
    int result = 0;  // IO_StartScanPage
    SideImage front, back;
    sim::ScanRecord record;
};

inline PageRequest HostRequest(int imageType, int resolution, int right = 850, int bottom = 300) {
    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(imageType);
    r.resolution = static_cast<std::int16_t>(resolution);
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.monoChannel = 2;
    r.top = 0;
    r.left = 0;
    r.right = static_cast<std::int16_t>(right);
    r.bottom = static_cast<std::int16_t>(bottom);
    return r;
}

class DuplexFixture : public CalibrationFixture {
protected:
    sim::ScanMechanics& AddDuplexScanner(sim::Family family) {
        model_ = &AddScanner(0, family);
        mech_ = &sim::InstallScanMechanics(*model_);
        return *mech_;
    }
    void Load(const sim::Sheet& sheet) {
        mech_->feeder().Clear();
        mech_->feeder().Push(sheet);
    }

    // The host's page scan: page dimension, start, blocks of 64 lines through IO_GetImageBlockDual
    // (or IO_GetImageBlock for one side) until the page is complete, end.
    DuplexScan Scan(PageRequest r, bool twoSided) {
        DuplexScan s;
        IO_SetDualScan(twoSided ? 1 : 0);
        int w = 0, h = 0;
        EXPECT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
        EXPECT_EQ(IO_StartScan(), 1);
        s.result = IO_StartScanPage(&r, &w, &h);
        s.record = mech_->LastScan();
        if (s.result != 1) return s;
        for (SideImage* side : {&s.front, &s.back}) {
            side->width = w;
            side->channels = r.imageType == 4 ? 3 : r.imageType == 2 && !(twoSided && lineArtAsGray_) ? 0 : 1;
        }
        const std::size_t row = static_cast<std::size_t>(s.front.RowBytes());
        constexpr int kBlock = 64;
        std::vector<std::uint8_t> a(row * kBlock), b(row * kBlock);
        int got = 0;
        while (got < h) {
            const int want = std::min(kBlock, h - got);
            const int n = twoSided ? IO_GetImageBlockDual(a.data(), b.data(), want, &r, w, h)
                                   : IO_GetImageBlock(a.data(), want, &r, w, h);
            EXPECT_EQ(n, want);
            if (n <= 0) break;
            s.front.bytes.insert(s.front.bytes.end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(row * n));
            if (twoSided) s.back.bytes.insert(s.back.bytes.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(row * n));
            got += n;
        }
        s.front.height = got;
        s.back.height = twoSided ? got : 0;
        IO_EndScanPage();
        IO_EndScan();
        return s;
    }

    sim::ScannerModel* model_ = nullptr;
    sim::ScanMechanics* mech_ = nullptr;
    bool lineArtAsGray_ = false;  // the Norvex40 delivers two-sided line art as 8-bit gray
};

// Where a delivered side's pixels lie on its face of the sheet. The front is seen from below: column
// c of the (mirrored back) front row is raw pixel width - 1 - c, which lies at scanner x; the front's
// own x is the sheet width minus that. The back is seen from above, upright.
struct SidePlace {
    double x0 = 0, dx = 0, y0 = 0, dy = 0;
};
inline SidePlace PlaceOf(const sim::ScanRecord& r, double sheetWidth, bool front, int width, bool doubled) {
    SidePlace p;
    const double pitch = r.pixelPitchX / (doubled ? 2 : 1);
    const double first = r.firstPixelX - (doubled ? r.pixelPitchX / 4 : 0);  // centre of the first output pixel
    if (front) {
        p.x0 = sheetWidth - first - (width - 1) * pitch - pitch / 2;
    } else {
        p.x0 = first - pitch / 2;
    }
    p.dx = pitch;
    p.dy = r.linePitchY / (doubled ? 2 : 1);
    p.y0 = r.firstLineY - (doubled ? r.linePitchY / 4 : 0);
    return p;
}

// Figures of a side against the ideal of a face: PSNR over the pixels that lie on the sheet (0.05 in
// in from its edges). The ideal goes through what the chip does to it: shading to the white level,
// then the gamma tables of a page scan (at gamma 1.0 the curve of exponent 0.6 that lifts the
// mid-tones; 8-bit entry i is 255 (i / 255)^0.6 + 1).
struct SideFigures {
    double psnr = 0;
    double worstColumn = 0;
};
inline double ChipTone(double ideal255, double whiteLevel) {
    const double index = std::floor(ideal255 * whiteLevel);
    return std::min(255.0, 255.0 * std::pow(index / 255.0, 0.6) + 1);
}
inline SideFigures Compare(const SideImage& img, const sim::Sheet& face, const SidePlace& p, double whiteLevel) {
    SideFigures f;
    const sim::RgbImage ideal = sim::RenderSheetRegion(face, p.x0, p.dx, img.width, p.y0, p.dy, img.height);
    double squares = 0;
    long count = 0;
    std::vector<double> columns;
    const int channels = img.channels == 3 ? 3 : 1;
    for (int x = 0; x < img.width; ++x) {
        const double on = p.x0 + (x + 0.5) * p.dx;
        if (on < 0.05 || on > face.width() - 0.05) continue;
        double sum = 0;
        int rows = 0;
        for (int y = 0; y < img.height; ++y) {
            const double yy = p.y0 + y * p.dy;
            if (yy < 0.05 || yy > face.length() - 0.05) continue;
            for (int c = 0; c < channels; ++c) {
                const double want = channels == 3 ? ideal.At(x, y, c)
                                                  : 0.299 * ideal.At(x, y, 0) + 0.587 * ideal.At(x, y, 1) + 0.114 * ideal.At(x, y, 2);
                const double d = img.At(x, y, c) - ChipTone(want, whiteLevel);
                squares += d * d;
                ++count;
                sum += img.At(x, y, c);
            }
            ++rows;
        }
        if (rows > 0) columns.push_back(sum / rows / channels);
    }
    if (count == 0 || columns.empty()) return f;
    double mean = 0;
    for (double c : columns) mean += c;
    mean /= static_cast<double>(columns.size());
    for (double c : columns) f.worstColumn = std::max(f.worstColumn, std::fabs(c - mean));
    f.psnr = 10 * std::log10(255.0 * 255.0 / std::max(squares / static_cast<double>(count), 1e-9));
    return f;
}

// Line art against the ideal of a face: of the pixels on the sheet whose ideal tone is dark, the share
// that came out 0, and of those whose tone is light, the share that came out 1; the lower of the two
// (so that a mostly white page does not hide its strokes). Pixels whose ideal tone lies within `band`
// of the threshold are not counted (the sensor's noise and the edges' blur decide them).
inline double LineArtAgreement(const SideImage& img, const sim::Sheet& face, const SidePlace& p, double whiteLevel,
                               int threshold, double band = 24) {
    const sim::RgbImage ideal = sim::RenderSheetRegion(face, p.x0, p.dx, img.width, p.y0, p.dy, img.height);
    long agree[2] = {0, 0}, count[2] = {0, 0};  // [dark, light]
    for (int x = 0; x < img.width; ++x) {
        const double on = p.x0 + (x + 0.5) * p.dx;
        if (on < 0.05 || on > face.width() - 0.05) continue;
        for (int y = 0; y < img.height; ++y) {
            const double yy = p.y0 + y * p.dy;
            if (yy < 0.05 || yy > face.length() - 0.05) continue;
            const double want = ChipTone(0.299 * ideal.At(x, y, 0) + 0.587 * ideal.At(x, y, 1) + 0.114 * ideal.At(x, y, 2),
                                         whiteLevel);
            if (std::fabs(want - threshold) < band) continue;
            const int light = want > threshold ? 1 : 0;
            const bool bit = img.At(x, y, 0) > threshold;
            agree[light] += bit == (light == 1) ? 1 : 0;
            ++count[light];
        }
    }
    double share = 1;
    for (int k = 0; k < 2; ++k) {
        if (count[k] > 0) share = std::min(share, static_cast<double>(agree[k]) / static_cast<double>(count[k]));
    }
    return count[0] + count[1] > 0 ? share : 0;
}

// Whether the face's region under a side reads the same right to left (then a mirrored side cannot be
// told from a true one there).
inline bool RegionIsSymmetric(const sim::Sheet& face, const SidePlace& p, int width, int height) {
    const sim::RgbImage ideal = sim::RenderSheetRegion(face, p.x0, p.dx, width, p.y0, p.dy, height);
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) sum += std::fabs(ideal.At(x, y, 1) - ideal.At(width - 1 - x, y, 1));
    }
    return sum / std::max(1.0, static_cast<double>(width) * height) < 1.0;
}

// The side read right to left: what a side that came out mirrored would look like.
inline SideImage Mirrored(const SideImage& img) {
    SideImage m = img;
    const int channels = img.channels == 3 ? 3 : 1;
    if (img.channels == 0) {
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                std::uint8_t& byte = m.bytes[static_cast<std::size_t>(y) * m.RowBytes() + static_cast<std::size_t>(x / 8)];
                const int bit = 7 - x % 8;
                byte = static_cast<std::uint8_t>((byte & ~(1 << bit)) | ((img.At(img.width - 1 - x, y, 0) ? 1 : 0) << bit));
            }
        }
        return m;
    }
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                m.bytes[static_cast<std::size_t>(y) * m.RowBytes() + static_cast<std::size_t>(x * channels + c)] =
                    img.bytes[static_cast<std::size_t>(y) * img.RowBytes() + static_cast<std::size_t>((img.width - 1 - x) * channels + c)];
            }
        }
    }
    return m;
}

// A page that tells its sides apart: the chart on the front, a mirror-distinct image on the back.
inline sim::Sheet BackImage(double w, double h) {
    // Bands that differ top from bottom and left from right: a dark block at the top right, a ramp
    // across the bottom half, so that any flip shows.
    sim::RgbImage img;
    constexpr int dpi = 100;
    img.width = static_cast<int>(w * dpi);
    img.height = static_cast<int>(h * dpi);
    img.pixels.assign(static_cast<std::size_t>(img.width) * img.height * 3, 235);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3];
            if (y < img.height / 3 && x > img.width / 2) p[0] = p[1] = p[2] = 30;
            else if (y > img.height / 2) {
                const auto v = static_cast<std::uint8_t>(40 + 180 * x / img.width);
                p[0] = v;
                p[1] = static_cast<std::uint8_t>(255 - v);
                p[2] = 120;
            }
        }
    }
    return sim::Sheet::FromImage(std::move(img), dpi, "back");
}

}  // namespace n40::test
