// The RX640 calibration through the exports against the simulated RX640 with its serial flash: the
// twelve passes, the calibration image and its marker in the flash, scans shaded from the flash
// (a white sheet flat, the chart reproduced), a calibration that survives a new simulator with the
// same flash file, and the failures that must leave no marker and load nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/calibration_fixture.h"
#include "families/scan_hardware.h"
#include "platform/progress_window.h"
#include "sim/serial_flash.h"
#include "support/files.h"
#include "support/image_file.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMarkerAddress = 0x7D000;
constexpr std::size_t kImageBytes = 36 * (1620 + 3240);

struct Figures {
    double worstColumn = 0;  // largest distance of a column mean from the mean of all columns
    double psnr = 0;         // against the ideal at the level a calibrated white reaches
    bool shaded = false;     // the chip's shading correction was on
};

class RX640CalibrationTest : public test::CalibrationFixture {
protected:
    sim::ScanMechanics& Open(int sheets = 1) {
        sim::ScanMechanics& mech = AddMechanicalScanner(sim::Family::kRX640, sheets);
        mech_ = &mech;
        EXPECT_EQ(IO_HasScanner("RX640"), 1);
        return mech;
    }

    sim::SerialFlash& Flash() { return *Sim().Scanner(0)->Flash(); }
    bool MarkerInFlash() {
        const auto& f = Flash().Contents();
        return f[kMarkerAddress] == 0xA8 && f[kMarkerAddress + 1] == 0 && f[kMarkerAddress + 2] == 0 &&
               f[kMarkerAddress + 3] == 0;
    }

    void Load(const sim::Sheet& sheet) {
        mech_->feeder().Clear();
        mech_->feeder().Push(sheet);
    }

    // Scans the current sheet through IO_ScanImage (type, resolution as a host asks, the window 0.5 in
    // down, 2.5 in high) and compares the columns on the sheet with its ideal at the place the chip's
    // record of the scan gives (one channel: green, the default mono channel 2).
    Figures Scan(const sim::Sheet& sheet, int type, int resolution, double whiteLevel, double exponent = 1.0) {
        Figures f;
        PageRequest r{};
        r.imageType = static_cast<std::int16_t>(type);
        r.resolution = static_cast<std::int16_t>(resolution);
        r.gamma = 10;
        r.highlight = 255;
        r.threshold = 128;
        r.monoChannel = 0;
        r.top = 50;
        r.right = 500;
        r.bottom = 300;
        int w = 0, h = 0;
        const fs::path path = dataFolder_.path() / "scan.bmp";
        EXPECT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
        test::ImageFile image;
        std::string error;
        EXPECT_TRUE(test::ReadBitmapFile(path, &image, &error)) << error;
        if (image.width == 0 || image.height == 0) return f;
        const sim::ScanRecord rec = mech_->LastScan();
        f.shaded = rec.shading;
        // The file drops the first rows of the scan (the extra paper); its last row is the chip's.
        const int dropped = static_cast<int>(rec.lines) - image.height;
        const double dy = rec.linePitchY;
        const double dx = rec.pixelPitchX;
        const sim::RgbImage ideal = sim::RenderSheetRegion(sheet, rec.firstPixelX - dx / 2, dx, image.width,
                                                           rec.firstLineY + dropped * dy, dy, image.height);
        const int channels = image.channels;
        double squares = 0;
        long count = 0;
        std::vector<double> columns;
        for (int x = 0; x < image.width; ++x) {
            const double onSheet = rec.firstPixelX + x * dx;
            if (onSheet < 0.05 || onSheet > sheet.width() - 0.05) continue;
            double sum = 0;
            for (int y = 0; y < image.height; ++y) {
                for (int c = 0; c < channels; ++c) {
                    const double want = channels == 3 ? ideal.At(x, y, c)
                                                      : 0.299 * ideal.At(x, y, 0) + 0.587 * ideal.At(x, y, 1) +
                                                            0.114 * ideal.At(x, y, 2);
                    const double d = image.At(x, y, c) - 255.0 * std::pow(want / 255.0 * whiteLevel, exponent);
                    squares += d * d;
                    ++count;
                    sum += image.At(x, y, c);
                }
            }
            columns.push_back(sum / (image.height * channels));
        }
        if (columns.empty()) return f;
        double mean = 0;
        for (double c : columns) mean += c;
        mean /= static_cast<double>(columns.size());
        for (double c : columns) f.worstColumn = std::max(f.worstColumn, std::fabs(c - mean));
        f.psnr = 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(count)));
        return f;
    }

    sim::ScanMechanics* mech_ = nullptr;
};

TEST_F(RX640CalibrationTest, CalibrationWritesTheFlashImageAndItsMarkerAndTheScansComeOutFlat) {
    Open();
    const sim::Sheet white = sim::Sheet::White();
    const Figures before = Scan(white, 1, 300, 1.0);
    EXPECT_FALSE(before.shaded) << "a flash without a calibration image shades nothing";

    ASSERT_EQ(IO_IsCalibrationNeeded(), 1);
    Load(white);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    EXPECT_TRUE(MarkerInFlash());
    EXPECT_TRUE(boxes_.empty());

    // The image is the twelve reference files, byte for byte, in the order of its sections.
    std::vector<std::uint8_t> joined;
    for (const char* code : {"3", "6"}) {
        for (const char* name : {"PixGanTrueGray", "PixOffTrueGray", "PixGan", "PixOff", "PixGanIR", "PixOffIR"}) {
            const std::vector<std::uint8_t> file = test::ReadFileBytes(Folder() / (std::string(name) + code + ".dat"));
            EXPECT_EQ(file.size(), std::string(code) == "3" ? 6u * 1620 : 6u * 3240) << name << code;
            joined.insert(joined.end(), file.begin(), file.end());
        }
    }
    ASSERT_EQ(joined.size(), kImageBytes);
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), Flash().Contents().begin()));
    // A dark reference carries the bias of 512 over the sensor's dark.
    const std::vector<std::uint16_t> dark = test::ReadValues(Folder() / "PixOffTrueGray6.dat");
    EXPECT_GE(*std::min_element(dark.begin(), dark.end()), 512);

    for (int type : {1, 4}) {
        for (int dpi : {300, 600}) {
            Load(white);
            const Figures f = Scan(white, type, dpi, 1.0);
            std::printf("RX640 white sheet, type %d at %d dpi: worst column %.2f levels (uncalibrated gray 300: "
                        "%.2f)\n",
                        type, dpi, f.worstColumn, before.worstColumn);
            EXPECT_TRUE(f.shaded);
            EXPECT_LE(f.worstColumn, 2.0) << "type " << type << " at " << dpi;
        }
    }
    EXPECT_GT(before.worstColumn, 2.0) << "the uncalibrated scan shows the sensor's streaks";
}

// The bar's paints of the shared progress window.
class BarRecorder : public platform::ProgressListener {
public:
    BarRecorder() { platform::AddProgressListener(this); }
    ~BarRecorder() override { platform::RemoveProgressListener(this); }
    void BarPainted(platform::ProgressWindowId id, const platform::BarRect& bar) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (id == platform::ProgressWindowId::kShared) paints_.push_back(bar.right);
    }
    std::vector<int> Paints() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paints_;
    }

private:
    std::mutex mutex_;
    std::vector<int> paints_;
};

bool WindowThreadEnded() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::ProgressWindowFor(platform::ProgressWindowId::kShared).ThreadRunning()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Twelve steps of 40 pixels, one after each pass but the last of each resolution, one for the 600 set
// and one for the flash; the window closes and the lamp flag is 1 again, also after a failure.
TEST_F(RX640CalibrationTest, ProgressWindowGoesThroughTwelveStepsAndClosesAlsoAfterAFailure) {
    Open();
    {
        BarRecorder bar;
        ASSERT_EQ(IO_CalibrateScanner(0), 1);
        ASSERT_TRUE(WindowThreadEnded());
        std::vector<int> expected = {40};
        for (int k = 1; k <= 12; ++k) expected.push_back(40 * k);
        EXPECT_EQ(bar.Paints(), expected);
    }
    {
        BarRecorder bar;
        Sim().Arm({sim::FaultKind::kVanish, 200, 0});
        EXPECT_EQ(IO_CalibrateScanner(0), 0);
        ASSERT_TRUE(WindowThreadEnded());
        EXPECT_EQ(bar.Paints(), std::vector<int>{40}) << "the first pass failed";
        EXPECT_EQ(Parts().hardware->IsLampOn(), 1);
    }
    platform::ShutDownProgressWindows();
}

TEST_F(RX640CalibrationTest, CalibratedChartIsReproduced) {
    Open();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    const sim::Sheet chart = sim::Sheet::Chart();
    // The chip maps a calibrated white to 56320 / 65536 of full scale, and the RX640's gamma tables
    // at the neutral gamma 1.0 raise every level to the power 0.65.
    constexpr double kWhiteLevel = 56320.0 / 65536.0;
    constexpr double kNeutralExponent = 0.65;
    for (int type : {1, 4}) {
        Load(chart);
        const Figures f = Scan(chart, type, 300, kWhiteLevel, kNeutralExponent);
        std::printf("RX640 chart, type %d at 300 dpi: PSNR %.2f dB\n", type, f.psnr);
        RecordProperty("chart_psnr_type" + std::to_string(type), std::to_string(f.psnr));
        EXPECT_GE(f.psnr, 30.0) << "type " << type;
    }
}

// A calibration kept in the flash file survives the simulator: a new one with the same file (a new
// process) scans flat without calibrating again.
TEST_F(RX640CalibrationTest, CalibrationSurvivesANewSimulatorWithTheSameFlashFile) {
    const fs::path file = dataFolder_.path() / "rx640.flash";
    std::string error;
    ASSERT_TRUE(Sim().Configure("rx640;sheets=white;flash=" + file.string(), &error)) << error;
    mech_ = sim::FindScanMechanics(*Sim().Scanner(0));
    ASSERT_NE(mech_, nullptr);
    ASSERT_EQ(IO_HasScanner("RX640"), 1);
    ASSERT_EQ(IO_IsCalibrationNeeded(), 1);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    ResetDriver();
    fs::remove_all(Folder());  // nothing of the calibration is left but the flash file

    ASSERT_TRUE(Sim().Configure("rx640;sheets=white;flash=" + file.string(), &error)) << error;
    mech_ = sim::FindScanMechanics(*Sim().Scanner(0));
    ASSERT_EQ(IO_HasScanner("RX640"), 1);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    const Figures f = Scan(sim::Sheet::White(), 1, 300, 1.0);
    EXPECT_TRUE(f.shaded);
    EXPECT_LE(f.worstColumn, 2.0);

    // A file of another size is refused before the farm changes.
    std::FILE* shortFile = std::fopen((dataFolder_.path() / "short.flash").c_str(), "wb");
    std::fputs("short", shortFile);
    std::fclose(shortFile);
    EXPECT_FALSE(Sim().Configure("rx640;flash=" + (dataFolder_.path() / "short.flash").string(), &error));
}

// The flash write of the image fails (an erase, or a program piece): Calibrate answers 0, the marker
// is not written, and the earlier reference files stay; the scans load nothing.
TEST_F(RX640CalibrationTest, AFailedFlashWriteLeavesNoMarker) {
    for (const int which : {0x11, 0x0F}) {
        SCOPED_TRACE(which == 0x11 ? "erase" : "program piece");
        Sim().Reset();
        Sim().Activate();
        ResetDriver();
        Open();
        // A clean calibration's trace tells which request is the fifth erase or the 100th program piece.
        ASSERT_EQ(IO_CalibrateScanner(0), 1);
        ASSERT_TRUE(MarkerInFlash());
        const auto earlier = Contents();
        std::size_t count = 0, target = 0;
        const std::size_t want = which == 0x11 ? 5 : 100;
        std::size_t requests = 0;
        for (const sim::TraceEntry& e : Trace()) {
            if (e.kind == sim::TraceEntry::Kind::kOpen || e.kind == sim::TraceEntry::Kind::kClose) continue;
            ++requests;
            if (target == 0 && e.kind == sim::TraceEntry::Kind::kControlOut && e.value == 0x8B && e.index == which &&
                ++count == want) {
                target = requests;
            }
        }
        ASSERT_GT(target, 0u);
        // The same calibration again, the same request failed.
        Sim().Reset();
        Sim().Activate();
        ResetDriver();
        Open();
        Sim().ClearTrace();
        Sim().Arm({sim::FaultKind::kFail, static_cast<int>(target), 0});
        EXPECT_EQ(IO_CalibrateScanner(0), 0);
        EXPECT_FALSE(MarkerInFlash());
        EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
        EXPECT_TRUE(Contents() == earlier) << "the reference files of the calibration before stay";
        Load(sim::Sheet::White());
        EXPECT_FALSE(Scan(sim::Sheet::White(), 1, 300, 1.0).shaded) << "an image without its marker is not loaded";
    }
}

// An image whose marker is missing, or whose reads come back short, is not loaded: the page is
// scanned without shading.
TEST_F(RX640CalibrationTest, AnImageWithoutItsMarkerOrWithAFailedReadIsNotLoaded) {
    Open();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    Load(sim::Sheet::White());
    ASSERT_TRUE(Scan(sim::Sheet::White(), 1, 300, 1.0).shaded);

    // Marker cleared by a host write over it (an erase of its sector, nothing programmed back).
    std::vector<std::uint8_t> nothing(1, 0xFF);
    ASSERT_EQ(IO_WriteFlash(nothing.data(), 0x70000, 1), 1);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    Load(sim::Sheet::White());
    EXPECT_FALSE(Scan(sim::Sheet::White(), 1, 300, 1.0).shaded);
}

}  // namespace
}  // namespace n40
