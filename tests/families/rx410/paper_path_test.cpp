// The RX410 feed operations against the simulated paper path: the feed-in scan draws a sheet to the
// sensor, a page scan moves it on, FeedBack returns it behind the sensor and FeedPage ejects it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/model_profile.h"
#include "families/rx410/hardware.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"

namespace n40::test {
namespace {

class RX410PaperPathTest : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        sim::ScannerModel& model = AddScanner(0, sim::Family::kRX410);
        mechanics_ = &sim::InstallScanMechanics(model);
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
        hardware_ = dynamic_cast<CHardwareRX410*>(Parts().hardware);
        ASSERT_NE(hardware_, nullptr);
    }

    // Flat references (dark 0, white 56320: unit gain) so that the chip's shading passes the image.
    static void WriteFlatReferences(const char* dark, const char* white, std::size_t pixels) {
        for (const auto& [name, level] : {std::pair{dark, 0}, std::pair{white, 56320}}) {
            char path[kMaxPath];
            ASSERT_TRUE(Parts().folder.FileName(name, path));
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::vector<std::uint8_t> data(6 * pixels);
            for (std::size_t i = 0; i < data.size(); i += 2) {
                data[i] = static_cast<std::uint8_t>(level);
                data[i + 1] = static_cast<std::uint8_t>(level >> 8);
            }
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                        static_cast<std::streamsize>(data.size()));
        }
    }

    sim::ScanMechanics* mechanics_ = nullptr;
    CHardwareRX410* hardware_ = nullptr;
};

TEST_F(RX410PaperPathTest, FeedInScanPageScanFeedBackAndEject) {
    mechanics_->feeder().Push(sim::Sheet::Chart());
    EXPECT_EQ(hardware_->IsPaperOn(), 0) << "a sheet in the feeder rests before the sensor";

    ASSERT_EQ(hardware_->FeedOn(), 1);
    EXPECT_EQ(hardware_->IsPaperOn(), 1);
    const double drawnIn = mechanics_->feeder().LeadingEdge();
    EXPECT_GT(drawnIn, sim::mechgeom::kPaperSensorInch);

    // A 300-dpi gray page of 200 lines, read in two blocks.
    PageRequest request{};
    request.imageType = 1;
    request.resolution = 300;
    int pixels = 1600, lines = 200;
    ASSERT_EQ(hardware_->StartScanPage(request, &pixels, &lines, 0), 1);
    std::vector<std::uint8_t> block(100 * 1600);
    EXPECT_EQ(hardware_->GetImageBlock(block.data(), 100, request, 1600), 100);
    EXPECT_EQ(hardware_->GetImageBlock(block.data(), 100, request, 1600), 100);
    EXPECT_EQ(hardware_->EndScanPage(), 1);
    EXPECT_EQ(mechanics_->LastScan().lines, 200u);
    EXPECT_GT(mechanics_->feeder().LeadingEdge(), drawnIn + 0.5);

    EXPECT_EQ(hardware_->FeedBack(), 1);
    EXPECT_EQ(hardware_->IsPaperOn(), 0);
    EXPECT_EQ(mechanics_->feeder().Count(), 1u) << "driven back, not ejected";

    ASSERT_EQ(hardware_->FeedOn(), 1);
    EXPECT_EQ(hardware_->FeedPage(), 1);
    EXPECT_EQ(mechanics_->feeder().Count(), 0u);
    EXPECT_EQ(mechanics_->feeder().Ejected().size(), 1u);
    EXPECT_EQ(hardware_->IsPaperOn(), 0);
}

// A colour scan of the chart's red, green and blue patches delivers each in its own sample of the
// host's blue-green-red pixels, at the rows and columns where the page puts it (rows reversed within
// the block, 600 dpi doubled).
TEST_F(RX410PaperPathTest, ColourBlocksShowThePatchesInTheirChannelsAndPlaces) {
    WriteFlatReferences("PixOff3.dat", "PixGan3.dat", 1680);  // both resolutions scan at 300 dpi
    for (int resolution : {300, 600}) {
        SCOPED_TRACE(resolution);
        mechanics_->feeder().Clear();
        mechanics_->feeder().Push(sim::Sheet::Chart(3.5, 2.0));  // a card: patches 0.85 .. 1.05 in
        ASSERT_EQ(hardware_->FeedOn(), 1);
        const int scale = resolution / 300;
        int pixels = 1000 * scale, lines = 360 * scale;
        PageRequest request{};
        request.imageType = 4;
        request.resolution = static_cast<std::int16_t>(resolution);
        ASSERT_EQ(hardware_->StartScanPage(request, &pixels, &lines, 0), 1);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(lines) * pixels * 3);
        ASSERT_EQ(hardware_->GetImageBlock(block.data(), lines, request, pixels), lines);
        hardware_->EndScanPage();

        const sim::ScanRecord& scan = mechanics_->LastScan();
        const sim::ChartLayout layout = sim::ChartLayoutFor(3.5, 2.0);
        const double y = (layout.patchTop + layout.patchBottom) / 2;
        const long chipLine = std::lround((y - scan.firstLineY) / scan.linePitchY);
        ASSERT_GE(chipLine, 2);
        ASSERT_LT(chipLine, 358);
        for (int patch = 0; patch < 3; ++patch) {
            const double x = layout.patchLeft + (patch + 0.5) * layout.patchWidth;
            const long chipPixel = std::lround((x - scan.firstPixelX) / scan.pixelPitchX);
            double sum[3] = {0, 0, 0};
            for (long dl = -2; dl <= 2; ++dl) {
                for (long dp = -2; dp <= 2; ++dp) {
                    // Delivered row r shows chip line 359 - r / scale, pixel k chip pixel k / scale.
                    const long row = (359 - (chipLine + dl)) * scale;
                    const long col = (chipPixel + dp) * scale;
                    for (int c = 0; c < 3; ++c) sum[c] += block[(static_cast<std::size_t>(row) * pixels + col) * 3 + c];
                }
            }
            const int strongest = sum[0] > sum[1] ? (sum[0] > sum[2] ? 0 : 2) : (sum[1] > sum[2] ? 1 : 2);
            EXPECT_EQ(strongest, 2 - patch) << sim::ChartPatchColours()[patch].name << ": " << sum[0] / 25 << " "
                                        << sum[1] / 25 << " " << sum[2] / 25;
        }
        hardware_->FeedPage();
    }
}

TEST_F(RX410PaperPathTest, FeedBackWithAnEmptyPathMovesNothing) {
    const double before = mechanics_->MotorPulses();
    EXPECT_EQ(hardware_->FeedBack(), 1);
    EXPECT_EQ(mechanics_->MotorPulses(), before);
}

}  // namespace
}  // namespace n40::test
