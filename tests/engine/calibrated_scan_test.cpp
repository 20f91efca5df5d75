// What calibration is for: after IO_CalibrateScanner a uniform white sheet scans flat and the chart
// is reproduced, where scans without per-pixel references show the sensor's streaks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/calibration_fixture.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// An 8-bit gray image decoded from a bottom-up bitmap file, rows from the top.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    int At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

GrayImage DecodeGrayBitmap(const fs::path& path) {
    const std::vector<std::uint8_t> file = test::ReadBytes(path);
    GrayImage image;
    if (file.size() < 54) return image;
    const std::uint32_t offset = Le32(file, 10);
    image.width = static_cast<int>(Le32(file, 18));
    image.height = static_cast<int>(Le32(file, 22));
    const std::size_t row = (static_cast<std::size_t>(image.width) + 3) / 4 * 4;
    if (file[28] != 8 || file.size() < offset + row * image.height) return GrayImage{};
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = file.data() + offset + static_cast<std::size_t>(image.height - 1 - y) * row;
        std::copy(src, src + image.width, image.pixels.begin() + static_cast<std::size_t>(y) * image.width);
    }
    return image;
}

// The chip maps a calibrated white to 56320 / 65536 of full scale on channels 0 and 1.
constexpr double kWhiteLevel = 56320.0 / 65536.0;

struct Figures {
    double worstColumn = 0;  // largest distance of a column mean from the mean of all columns
    double psnr = 0;         // against the ideal chart at the chip's white level
    double psnrFullScale = 0;  // against the ideal chart with white at 255
};

class CalibratedScanTest : public test::CalibrationFixture {
protected:
    static constexpr int kSkippedLines = 54;  // the composite scan's first 0.18 inch

    // Scans the current sheet in gray at 300 dpi, 5.3 x 2.5 inches, through IO_ScanImage and compares
    // the columns lying on the sheet with `sheet`'s ideal rendering.
    Figures ScanGray(const sim::Sheet& sheet) {
        Figures f;
        PageRequest r{};
        r.imageType = 1;
        r.resolution = 300;
        r.gamma = 10;
        r.highlight = 255;
        r.top = 50;
        r.right = 530;
        r.bottom = 300;
        int w = 0, h = 0;
        const fs::path path = dataFolder_.path() / "scan.bmp";
        EXPECT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
        const GrayImage image = DecodeGrayBitmap(path);
        EXPECT_GT(image.width, 1500);
        EXPECT_GT(image.height, 600);
        if (image.width == 0) return f;

        const sim::ScanRecord& s = mech_->LastScan();
        const sim::RgbImage ideal =
            sim::RenderSheetRegion(sheet, s.firstPixelX - s.pixelPitchX / 2, s.pixelPitchX, image.width,
                                   s.firstLineY + kSkippedLines * s.linePitchY, s.linePitchY, image.height);
        double squares = 0;
        double fullScaleSquares = 0;
        long count = 0;
        std::vector<double> columns;
        for (int x = 0; x < image.width; ++x) {
            const double onSheet = s.firstPixelX + x * s.pixelPitchX;
            if (onSheet < 0.05 || onSheet > sheet.width() - 0.05) continue;
            double sum = 0;
            for (int y = 0; y < image.height; ++y) {
                const double gray =
                    0.299 * ideal.At(x, y, 0) + 0.587 * ideal.At(x, y, 1) + 0.114 * ideal.At(x, y, 2);
                const double d = image.At(x, y) - gray * kWhiteLevel;
                squares += d * d;
                fullScaleSquares += (image.At(x, y) - gray) * (image.At(x, y) - gray);
                ++count;
                sum += image.At(x, y);
            }
            columns.push_back(sum / image.height);
        }
        double mean = 0;
        for (double c : columns) mean += c;
        mean /= static_cast<double>(columns.size());
        for (double c : columns) f.worstColumn = std::max(f.worstColumn, std::fabs(c - mean));
        f.psnr = 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(count)));
        f.psnrFullScale = 10 * std::log10(255.0 * 255.0 / (fullScaleSquares / static_cast<double>(count)));
        return f;
    }

    // The next sheet to scan replaces whatever is in the feeder.
    void Load(const sim::Sheet& sheet) {
        mech_->feeder().Clear();
        mech_->feeder().Push(sheet);
    }

    // References without the per-pixel correction: every pixel gets the mean dark and white level.
    void FlattenGrayReferences() {
        for (const char* name : {"PixOffTrueGray3.dat", "PixGanTrueGray3.dat"}) {
            std::vector<std::uint16_t> v = test::ReadValues(Folder() / name);
            const std::size_t n = v.size() / 3;
            double sum = 0;
            for (std::size_t x = n / 4; x < 3 * n / 4; ++x) sum += v[x];
            std::fill(v.begin(), v.end(), static_cast<std::uint16_t>(sum / static_cast<double>(n / 2)));
            test::WriteValues(Folder() / name, v);
        }
    }

    sim::ScanMechanics* mech_ = nullptr;
};

TEST_F(CalibratedScanTest, WhiteSheetIsFlatAndTheChartIsReproduced) {
    mech_ = &AddMechanicalScanner(sim::Family::kRX410, 1);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    ASSERT_EQ(IO_IsCalibrationNeeded(), 1);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    ASSERT_EQ(IO_IsCalibrationNeeded(), 0);

    const sim::Sheet white = sim::Sheet::White();
    const sim::Sheet chart = sim::Sheet::Chart();
    Load(white);
    const Figures calibratedWhite = ScanGray(white);
    Load(chart);
    const Figures calibratedChart = ScanGray(chart);

    FlattenGrayReferences();
    Load(white);
    const Figures flatWhite = ScanGray(white);
    Load(chart);
    const Figures flatChart = ScanGray(chart);

    std::printf("white sheet, worst column from the mean: calibrated %.2f, uniform references %.2f levels\n",
                calibratedWhite.worstColumn, flatWhite.worstColumn);
    std::printf("chart, gray 300 dpi, PSNR: calibrated %.2f dB, uniform references %.2f dB (white at 255: %.2f, %.2f)\n",
                calibratedChart.psnr, flatChart.psnr, calibratedChart.psnrFullScale, flatChart.psnrFullScale);
    RecordProperty("white_worst_column_calibrated", std::to_string(calibratedWhite.worstColumn));
    RecordProperty("white_worst_column_uniform", std::to_string(flatWhite.worstColumn));
    RecordProperty("chart_psnr_calibrated", std::to_string(calibratedChart.psnr));
    RecordProperty("chart_psnr_uniform", std::to_string(flatChart.psnr));

    EXPECT_LE(calibratedWhite.worstColumn, 2.0);
    EXPECT_GT(flatWhite.worstColumn, 2.0);  // the sensor's streaks
    EXPECT_GE(calibratedChart.psnr, 30.0);
    EXPECT_LT(flatChart.psnr, calibratedChart.psnr);
}

}  // namespace
}  // namespace n40
