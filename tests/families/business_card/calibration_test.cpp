// Calibration of "Business Card" against the simulated scanner: gray and colour references at the
// 600 dpi of its one set, which make its pages of a white sheet flat in gray and in colour.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chip/chip.h"
#include "engine/calibration_fixture.h"
#include "families/scan_engine.h"
#include "families/scan_params.h"
#include "support/image_file.h"
#include "usb/usb_channel.h"

namespace n40 {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr std::uintmax_t kN600 = 1536;

class BusinessCardCalibrationTest : public test::CalibrationFixture {
protected:
    // The spread of the column means (largest minus smallest) of a 600-dpi page of the white sheet
    // through IO_ScanImage, per channel, over the card scanner's whole width.
    std::vector<double> WhiteColumnSpread(int imageType) {
        mech_->feeder().Clear();
        mech_->feeder().Push(sim::Sheet::White());
        PageRequest r{};
        r.imageType = static_cast<std::int16_t>(imageType);
        r.resolution = 600;
        r.gamma = 10;
        r.highlight = 255;
        r.monoChannel = 0;
        // A window on the sheet: it starts right of the guide, which lies beyond the first pixel.
        r.top = 50;
        r.left = 30;
        r.right = 230;
        r.bottom = 150;
        int w = 0, h = 0;
        const std::filesystem::path path = dataFolder_.path() / "page.bmp";
        EXPECT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
        test::ImageFile image;
        std::string error;
        EXPECT_TRUE(test::ReadBitmapFile(path, &image, &error)) << error;
        std::vector<double> spread;
        for (int c = 0; c < image.channels; ++c) {
            double lowest = 255, highest = 0;
            for (int x = 0; x < image.width; ++x) {
                double sum = 0;
                for (int y = 0; y < image.height; ++y) sum += image.At(x, y, c);
                lowest = std::min(lowest, sum / image.height);
                highest = std::max(highest, sum / image.height);
            }
            spread.push_back(highest - lowest);
        }
        return spread;
    }

    sim::ScanMechanics* mech_ = nullptr;
};

TEST_F(BusinessCardCalibrationTest, WritesItsGrayAndColourReferencesOf6NBytes) {
    sim::ScanMechanics& mech = AddMechanicalScanner(sim::Family::kBusinessCard, 1);
    ASSERT_EQ(IO_HasScanner("Business Card"), 1);
    const double edge = mech.feeder().LeadingEdge();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    EXPECT_THAT(Files(), UnorderedElementsAre(Pair("PixOffTrueGray6.dat", 6 * kN600),
                                              Pair("PixGanTrueGray6.dat", 6 * kN600), Pair("PixOff6.dat", 6 * kN600),
                                              Pair("PixGan6.dat", 6 * kN600)));
    EXPECT_TRUE(boxes_.empty());
    // The line count is the skip count + 720 for every pass; the selection stays on 600 dpi.
    EXPECT_EQ(Parts().params->GetCalibrationLines(), Parts().params->GetStartLine() + 720);
    EXPECT_EQ(Parts().params->GetResolution(), 600);
    // The last pass, colour white: 1536 pixels of 600 dpi, no averaging, lamp on.
    const sim::ScanRecord& scan = mech.LastScan();
    EXPECT_EQ(scan.lines, 800u);
    EXPECT_EQ(scan.pixels, kN600);
    EXPECT_EQ(scan.channels, 3);
    EXPECT_EQ(scan.averaging, 1);
    EXPECT_TRUE(scan.lamp);

    for (const char* kind : {"TrueGray", ""}) {
        SCOPED_TRACE(kind);
        const auto dark = test::ReadValues(Folder() / (std::string("PixOff") + kind + "6.dat"));
        const auto white = test::ReadValues(Folder() / (std::string("PixGan") + kind + "6.dat"));
        for (std::size_t x = 0; x < kN600; x += 101) {
            SCOPED_TRACE(x);
            if (*kind) {
                EXPECT_EQ(dark[x], dark[kN600 + x]);
                EXPECT_EQ(white[x], white[2 * kN600 + x]);
            }
            EXPECT_LT(dark[x], white[x]);
        }
    }
    // Nothing fed the sheet back: it went on forwards with the scans.
    EXPECT_GE(mech.feeder().LeadingEdge(), edge);

    // This model never writes "PixOff3.dat": its calibration-needed test looks for its own dark reference.
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    std::filesystem::remove(Folder() / "PixOffTrueGray6.dat");
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
}

// Its pages are scanned at 300 dpi with two sensor pixels averaged and doubled; the references of
// its 600-dpi set are averaged the same way when a page loads them, so that the calibration corrects
// the pixels the page shows. Uncalibrated the white sheet's column means spread over about 50 levels.
TEST_F(BusinessCardCalibrationTest, CalibratedWhiteSheetIsFlatInColourAndGray) {
    mech_ = &AddMechanicalScanner(sim::Family::kBusinessCard, 1);
    ASSERT_EQ(IO_HasScanner("Business Card"), 1);
    for (const int type : {1, 4}) {
        for (const double spread : WhiteColumnSpread(type)) {
            std::printf("Business Card, type %d, uncalibrated: column means spread over %.1f levels\n", type, spread);
            EXPECT_GT(spread, 20);
        }
    }
    mech_->feeder().Clear();
    mech_->feeder().Push(sim::Sheet::White());
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    for (const int type : {1, 4}) {
        for (const double spread : WhiteColumnSpread(type)) {
            std::printf("Business Card, type %d, calibrated: column means spread over %.1f levels\n", type, spread);
            EXPECT_LE(spread, 2.0);
        }
    }
}

TEST_F(BusinessCardCalibrationTest, ClosedDeviceHandleReturnsAtOnce) {
    AddMechanicalScanner(sim::Family::kBusinessCard, 1);
    ASSERT_EQ(IO_HasScanner("Business Card"), 1);
    TheChip().Channel().Close();
    Sim().ClearTrace();
    EXPECT_EQ(Parts().engine->Calibrate(), 0);
    EXPECT_TRUE(Trace().empty());
}

}  // namespace
}  // namespace n40
