// The "PageRider e3300" end to end through the exports against the simulated board with its
// mechanics and 1200-dpi optics: calibration and the merged file, flat white and the chart after
// calibration at 300, 600 and 1200 dpi in 8 and 16 bits, and the faults of the joining and the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/calibration_fixture.h"
#include "families/pagerider/calibration.h"
#include "families/scan_hardware.h"
#include "sim/mech.h"
#include "sim/scanner_model.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

// Drives a simulated PageRider through the exported IO_ calls and judges what calibration leaves
// on disk and how the scanned pages look. The fixture selects the model and keeps the simulated
// mechanics, whose feeder, last scan record and fault list are shared by the helpers. Calibrate
// feeds white sheets, Scan reads a page together with the record of where the sensor looked, and
// Measure sets that page against the sheet. Other tests rebuild the order of passes and motor
// moves from the register trace, or write the single reference files by hand to try the joining
// alone.
constexpr char kModel[] = "PageRider e3300";
constexpr char kSerial[] = "PR-0042";
// Made of the product, an underscore and kSerial, so it must change together with the serial. The
// hyphen is kept in the file name, unlike the characters in the serial test below.
constexpr char kMergedName[] = "5341_PR-0042.dat";
// Each resolution has four references (gray and colour, white and dark) of three arrays of 16-bit
// values: 4 x 3 x 2 = 24 bytes per pixel.
constexpr std::uintmax_t kMergedBytes = 453600;  // 24 x (2700 + 5400 + 10800)

struct Scanned {
    int width = 0;
    int height = 0;
    int channels = 1;
    int bytesPerSample = 1;
    std::vector<std::uint8_t> bytes;
    sim::ScanRecord record;

    // Channels are interleaved and 16-bit samples lie low byte first. In a 16-bit colour page 100
    // pixels wide, x = 2, y = 1, c = 1 is at ((100 + 2) x 3 + 1) x 2 = byte 614. The caller keeps
    // the coordinates within the page; nothing is checked here.
    double Sample(int x, int y, int c) const {
        const std::size_t at =
            ((static_cast<std::size_t>(y) * width + x) * channels + c) * static_cast<std::size_t>(bytesPerSample);
        return bytesPerSample == 2 ? bytes[at] | (bytes[at + 1] << 8) : bytes[at];
    }
};

class PageRiderTest : public test::CalibrationFixture {
protected:
    void SetUp() override {
        CalibrationFixture::SetUp();
        model_ = &AddScanner(0, sim::Family::kPageRider);
        // Needed before the first calibration, because kMergedName is built from it. A serial set
        // later also takes effect, which the serial test relies on.
        model_->SetSerial(kSerial);
        mech_ = &sim::InstallScanMechanics(*model_);
        ASSERT_EQ(IO_HasScanner(kModel), 1);
    }

    void Load(const sim::Sheet& sheet) {
        // Leftovers of an earlier sheet would otherwise be scanned before the new one.
        mech_->feeder().Clear();
        mech_->feeder().Push(sheet);
    }

    void Calibrate() {
        mech_->feeder().Clear();
        for (int i = 0; i < 3; ++i) mech_->feeder().Push(sim::Sheet::White());
        // A fatal assertion in a helper ends only the helper. The calling test goes on, so the
        // first failure reported is the one to look at.
        ASSERT_EQ(IO_CalibrateScanner(0), 1);
    }

    static PageRequest Request(int type, int resolution, bool sixteen) {
        PageRequest r{};
        r.imageType = static_cast<std::int16_t>(type);
        r.outputMode = sixteen ? 2 : 0;
        r.resolution = static_cast<std::int16_t>(resolution);
        r.gamma = 10;
        r.highlight = 255;
        r.threshold = 128;
        // The window is in hundredths of an inch, here 8.5 inches across and 2 inches down. The
        // timing test asks for A4 as 827 by 1169.
        r.top = 20;
        r.left = 0;
        r.right = 850;
        r.bottom = 220;
        return r;
    }

    // One page through IO_StartScan .. IO_EndScanPage, read in blocks of 64 lines.
    Scanned Scan(PageRequest r) {
        Scanned s;
        EXPECT_EQ(IO_StartScan(), 1);
        int w = 0;
        int h = 0;
        EXPECT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
        EXPECT_EQ(IO_StartScanPage(&r, &w, &h), 1);
        // Taken before anything else can start a scan, since the mechanics keep only the latest
        // record.
        s.record = mech_->LastScan();
        s.width = w;
        s.height = h;
        s.channels = r.imageType == 4 ? 3 : 1;
        s.bytesPerSample = r.outputMode == 2 ? 2 : 1;
        const std::size_t row = static_cast<std::size_t>(w) * s.channels * s.bytesPerSample;
        s.bytes.assign(row * static_cast<std::size_t>(h), 0);
        for (int done = 0; done < h;) {
            const int n = std::min(64, h - done);
            // The last block is whatever remains: 600 lines are read as nine blocks of 64 and one
            // of 24.
            const short got = IO_GetImageBlock(s.bytes.data() + row * done, n, &r, w, h);
            EXPECT_EQ(got, n) << "at line " << done;
            // Without this a read that keeps returning 0 would never end the loop. The lines not
            // read stay zero from the assign above.
            if (got != n) break;
            done += n;
        }
        IO_EndScanPage();
        return s;
    }

    // Worst distance of a column mean from the mean of all columns, over the columns and rows that
    // lie on the sheet, in sample units; and the PSNR against the sheet's ideal rendering where the
    // scan says it looked (8-bit scale).
    struct Figures {
        double worstColumn = 0;
        double psnr = 0;
        double mean = 0;
    };
    Figures Measure(const Scanned& s, const sim::Sheet& sheet, bool againstIdeal, double whiteLevel = 1.0) {
        const sim::ScanRecord& rec = s.record;
        // firstPixelX is the middle of the first pixel, while the rendering wants its left edge,
        // hence half a pitch less.
        const sim::RgbImage ideal = sim::RenderSheetRegion(sheet, rec.firstPixelX - rec.pixelPitchX / 2,
                                                           rec.pixelPitchX, s.width, rec.firstLineY, rec.linePitchY,
                                                           s.height);
        const double full = s.bytesPerSample == 2 ? 65535.0 : 255.0;
        std::vector<double> columns;
        double squares = 0;
        long count = 0;
        for (int x = 0; x < s.width; ++x) {
            const double onSheet = rec.firstPixelX + x * rec.pixelPitchX;
            // Positions are in inches. A margin of 0.1 inch inside the sheet's edges is left out,
            // here across and below along the sheet, so that the figures describe paper alone.
            if (onSheet < 0.1 || onSheet > sheet.width() - 0.1) continue;
            double sum = 0;
            int rows = 0;
            for (int y = 0; y < s.height; ++y) {
                const double down = rec.firstLineY + y * rec.linePitchY;
                if (down < 0.1 || down > sheet.length() - 0.1) continue;
                for (int c = 0; c < s.channels; ++c) {
                    const double v = s.Sample(x, y, c);
                    sum += v;
                    if (againstIdeal) {
                        double want = ideal.At(x, y, c);
                        if (s.channels == 1) {
                            // A gray page is compared with the luma of the colour rendering. The
                            // weights add up to 1, so white stays at 255.
                            want = 0.299 * ideal.At(x, y, 0) + 0.587 * ideal.At(x, y, 1) + 0.114 * ideal.At(x, y, 2);
                        }
                        // Shading brings white to its target level; the page's gamma 1.0 is then
                        // the chip's variant-1 curve (exponent 0.65), which gives the white read.
                        want = 255.0 * std::pow(want / 255.0 * std::pow(whiteLevel, 1 / 0.65), 0.65);
                        // The exponents 1/0.65 and 0.65 cancel for the white level: white is
                        // expected at 255 x whiteLevel and a middle gray of 127.5 at about 162 x
                        // whiteLevel. The sample is first brought to the 8-bit scale, so a 16-bit
                        // 65535 counts as 255.
                        const double d = v * 255.0 / full - want;
                        squares += d * d;
                        ++count;
                    }
                }
                ++rows;
            }
            // rows counts lines, not samples, so a colour column is divided by its three channels
            // as well and gives one mean for all of them.
            if (rows) columns.push_back(sum / (rows * s.channels));
        }
        Figures f;
        // With no column on the sheet the figures stay zero, which avoids dividing by zero below.
        if (columns.empty()) return f;
        double mean = 0;
        for (double c : columns) mean += c;
        mean /= static_cast<double>(columns.size());
        for (double c : columns) f.worstColumn = std::max(f.worstColumn, std::fabs(c - mean));
        f.mean = mean;
        // The 30 dB asked for by the tests is a root mean square error of about 8 levels out of
        // 255. An exact match divides by zero and gives infinity, which still passes a lower
        // limit. Without againstIdeal nothing was counted and psnr stays 0.
        if (count) f.psnr = 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(count)));
        return f;
    }

    std::vector<std::string> DatFiles() const {
        std::vector<std::string> names;
        for (const auto& [name, size] : Files()) {
            // Only names ending in ".dat" count, so other files in the folder do not disturb the
            // comparisons.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".dat") names.push_back(name);
        }
        return names;
    }

    sim::ScannerModel* model_ = nullptr;
    sim::ScanMechanics* mech_ = nullptr;
};

TEST_F(PageRiderTest, CalibrationLeavesOnlyTheMergedFileAndTwoCalibrationsNameItAlike) {
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    Calibrate();
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    EXPECT_EQ(DatFiles(), std::vector<std::string>{kMergedName}) << "the single files are joined and deleted";
    EXPECT_EQ(Files()[kMergedName], kMergedBytes);
    const std::vector<std::uint8_t> first = test::ReadFileBytes(Folder() / kMergedName);
    // Dark references carry the bias of 512 over a dark level of a few 8-bit levels; white ones the
    // full 16-bit signal, not a shifted 8-bit value.
    const std::vector<std::uint16_t> values = test::ReadValues(Folder() / kMergedName);
    const std::size_t n3 = 2700;
    int oddLowBytes = 0;
    // Counts low bytes that are not zero, whether odd or even. An 8-bit value shifted up by 8 has
    // a zero low byte, so more than 1350 of the 2700 must differ from that.
    for (std::size_t i = 0; i < n3; ++i) oddLowBytes += values[i] & 0xFF ? 1 : 0;
    EXPECT_GT(oddLowBytes, static_cast<int>(n3) / 2) << "16-bit white references";
    // The first section, gray white at 300 dpi, takes 6 x 2700 bytes or 8100 values, so this is
    // value 10 of the gray dark section after it.
    EXPECT_GT(values[6 * n3 / 2 + 10], 512) << "dark with its bias";

    Calibrate();
    EXPECT_EQ(DatFiles(), std::vector<std::string>{kMergedName});
    EXPECT_EQ(test::ReadFileBytes(Folder() / kMergedName).size(), first.size());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(mech_->DriverFaults().empty()) << mech_->DriverFaults().front();
    EXPECT_TRUE(boxes_.empty());
}

// Type 1 is a gray page and type 4 a colour one; sixteen asks for 16-bit samples through
// outputMode 2.
struct ModeCase {
    int type;
    int resolution;
    bool sixteen;
};

class PageRiderModes : public PageRiderTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PageRiderModes, CalibratedWhiteIsFlatAndTheChartIsReproducedToScale) {
    const ModeCase m = GetParam();
    const PageRequest r = Request(m.type, m.resolution, m.sixteen);
    const sim::Sheet white = sim::Sheet::White();
    Load(white);
    // Has to come before Calibrate: once references exist, pages are corrected and the raw streaks
    // can no longer be measured.
    const Figures raw = Measure(Scan(r), white, false);

    Calibrate();
    Load(white);
    const Scanned flat = Scan(r);
    EXPECT_DOUBLE_EQ(flat.record.pixelPitchX, 1.0 / m.resolution) << "to scale across";
    EXPECT_NEAR(flat.record.linePitchY, 1.0 / m.resolution, 1e-3 / m.resolution) << "to scale down the sheet";
    EXPECT_EQ(flat.record.bits, m.sixteen ? 16 : 8);
    const Figures calibrated = Measure(flat, white, false);
    // Two 8-bit levels in the units of the samples: 2 for 8-bit pages, 512 for 16-bit ones. The
    // raw page must be more than twice as uneven, which shows that there was something to correct.
    const double limit = m.sixteen ? 2 * 256 : 2;
    EXPECT_LE(calibrated.worstColumn, limit);
    EXPECT_GT(raw.worstColumn, 2 * limit) << "the sensor's streaks before calibration";

    const sim::Sheet chart = sim::Sheet::Chart();
    Load(chart);
    // The white level is the one just measured, as a share of full scale, so the PSNR judges the
    // chart's tones and position and not the overall brightness. A mean of 204 on an 8-bit page
    // gives 0.8.
    const Figures f = Measure(Scan(r), chart, true, calibrated.mean / (m.sixteen ? 65535.0 : 255.0));
    EXPECT_GE(f.psnr, 30.0);
    std::printf("PageRider type %d %d dpi %d bit: white worst column %.1f before, %.1f after (mean %.1f); chart PSNR %.2f dB\n",
                m.type, m.resolution, m.sixteen ? 16 : 8, raw.worstColumn, calibrated.worstColumn, calibrated.mean, f.psnr);
    EXPECT_TRUE(mech_->DriverFaults().empty());
}

// In 8 bits both page types run at each resolution. In 16 bits 300 dpi runs in gray only and 600
// dpi in colour only.
INSTANTIATE_TEST_SUITE_P(EveryMode, PageRiderModes,
                         ::testing::Values(ModeCase{1, 300, false}, ModeCase{4, 300, false}, ModeCase{1, 600, false},
                                           ModeCase{4, 600, false}, ModeCase{1, 1200, false},
                                           ModeCase{4, 1200, false}, ModeCase{1, 300, true}, ModeCase{4, 600, true},
                                           ModeCase{1, 1200, true}, ModeCase{4, 1200, true}));

TEST_F(PageRiderTest, SerialFromTheDeviceNeverSteersThePath) {
    struct Case {
        const char* serial;
        const char* merged;
    };
    // No serial at all: the key is the product alone.
    const Case cases[] = {{"../../evil", "5341_______evil.dat"}, {"a b/c\\d", "5341_a_b_c_d.dat"}, {"", "5341_.dat"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        model_->SetSerial(c.serial);
        mech_->feeder().Clear();
        for (int i = 0; i < 3; ++i) mech_->feeder().Push(sim::Sheet::White());
        EXPECT_EQ(IO_CalibrateScanner(0), 1);
        EXPECT_EQ(Files()[c.merged], kMergedBytes);
        // Removed so that the next serial is judged by its own file alone.
        fs::remove(Folder() / c.merged);
        for (const auto& e : fs::recursive_directory_iterator(dataFolder_.path())) {
            // rfind with position 0 tests whether the path starts with the data folder.
            // Directories are let through because the folder's own parents are visited too.
            EXPECT_TRUE(e.path().string().rfind(Folder().string(), 0) == 0 || fs::is_directory(e.path()))
                << "a file outside the data folder: " << e.path();
        }
    }
}

TEST_F(PageRiderTest, AFailedJoiningLeavesTheEarlierMergedFileAndTheSingleFiles) {
    Calibrate();
    const std::vector<std::uint8_t> before = test::ReadFileBytes(Folder() / kMergedName);
    // The single files of a new calibration, one of them cut short.
    const char* names[] = {"PixGanTrueGray23.dat", "PixOffTrueGray23.dat", "PixGan23.dat", "PixOff23.dat",
                           "PixGanTrueGray26.dat", "PixOffTrueGray26.dat", "PixGan26.dat", "PixOff26.dat",
                           "PixGanTrueGray212.dat", "PixOffTrueGray212.dat", "PixGan212.dat", "PixOff212.dat"};
    const int n[] = {2700, 2700, 2700, 2700, 5400, 5400, 5400, 5400, 10800, 10800, 10800, 10800};
    for (int i = 0; i < 12; ++i) {
        // Entry 9, PixOffTrueGray212.dat, gets 32399 values in place of 32400. One missing value
        // must be enough to refuse the joining.
        const std::size_t values = 3 * static_cast<std::size_t>(n[i]) - (i == 9 ? 1 : 0);
        test::WriteValues(Folder() / names[i], std::vector<std::uint16_t>(values, 7));
    }
    EXPECT_EQ(JoinPageRiderReferences(Parts()), 0);
    EXPECT_EQ(test::ReadFileBytes(Folder() / kMergedName), before) << "the earlier calibration stays";
    for (const char* name : names) EXPECT_TRUE(fs::exists(Folder() / name)) << name << " was deleted";
    // The twelve single files and the earlier merged one.
    EXPECT_EQ(DatFiles().size(), 13u) << "no temporary file is left";

    // Complete, the same files join and replace the merged file; then they go.
    test::WriteValues(Folder() / names[9], std::vector<std::uint16_t>(3 * 10800, 7));
    EXPECT_EQ(JoinPageRiderReferences(Parts()), 1);
    EXPECT_EQ(DatFiles(), std::vector<std::string>{kMergedName});
    const std::vector<std::uint16_t> joined = test::ReadValues(Folder() / kMergedName);
    ASSERT_EQ(joined.size() * 2, kMergedBytes);
    // The filler 7 tells the new content from the earlier calibration, so the merged file was
    // really replaced.
    EXPECT_TRUE(std::all_of(joined.begin(), joined.end(), [](std::uint16_t v) { return v == 7; }));
}

// The twelve passes as the chip sees them: at 300, 600 and 1200 dpi (the sensor clock, 0x20 = 4, 6
// or 8) gray white, gray dark, colour white, colour dark (gray: 0x60 bit 2; the lamp: 0x03 bit 4),
// each at the scan's start.
TEST_F(PageRiderTest, PassesRunGrayWhiteGrayDarkColourWhiteColourDarkAtEachResolution) {
    mech_->feeder().Clear();
    for (int i = 0; i < 3; ++i) mech_->feeder().Push(sim::Sheet::White());
    Sim().ClearTrace();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    std::vector<std::string> passes;
    std::map<std::uint16_t, std::uint8_t> regs;
    for (const test::RegisterWrite& w : test::RegisterWrites(Trace())) {
        // The old value is read before it is overwritten, because a pass is counted only when bit
        // 0 of register 0x01 goes from 0 to 1. Rewriting the register during a scan adds no pass.
        const std::uint8_t old = regs[w.reg];
        regs[w.reg] = w.value;
        if (w.reg != 0x01 || (old & 1) || !(w.value & 1)) continue;
        // The registers are known only from writes after ClearTrace; one not written since then
        // reads as 0. With 0x60 = 0x04, 0x03 = 0x10 and 0x20 = 6 the pass is "gray white 600".
        const int clock = regs[0x20];
        passes.push_back(std::string((regs[0x60] >> 2) & 1 ? "gray" : "colour") + ((regs[0x03] >> 4) & 1 ? " white " : " dark ") +
                         (clock == 4 ? "300" : clock == 6 ? "600" : clock == 8 ? "1200" : "?"));
    }
    std::vector<std::string> expected;
    for (const char* resolution : {"300", "600", "1200"}) {
        for (const char* pass : {"gray white ", "gray dark ", "colour white ", "colour dark "}) {
            expected.push_back(std::string(pass) + resolution);
        }
    }
    EXPECT_THAT(passes, ::testing::ElementsAreArray(expected));
}

TEST_F(PageRiderTest, AMergedFileThatCannotBeWrittenIsNotReportedToTheUser) {
    // The twelve single files, whole; a folder in the merged file's place.
    const char* names[] = {"PixGanTrueGray23.dat", "PixOffTrueGray23.dat", "PixGan23.dat", "PixOff23.dat",
                           "PixGanTrueGray26.dat", "PixOffTrueGray26.dat", "PixGan26.dat", "PixOff26.dat",
                           "PixGanTrueGray212.dat", "PixOffTrueGray212.dat", "PixGan212.dat", "PixOff212.dat"};
    const int n[] = {2700, 2700, 2700, 2700, 5400, 5400, 5400, 5400, 10800, 10800, 10800, 10800};
    // A folder that is not empty cannot be replaced by a file, so the joining fails at its last
    // step with all its input complete.
    fs::create_directories(Folder() / kMergedName / "occupied");
    for (int i = 0; i < 12; ++i) test::WriteValues(Folder() / names[i], std::vector<std::uint16_t>(3 * n[i], 7));
    EXPECT_EQ(JoinPageRiderReferences(Parts()), 0);
    // Unlike a failed WriteReferenceFile, which shows "File Error", a failed joining is told only
    // by the return value.
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_EQ(Files().size(), 13u) << "the single files and the folder stay, and no temporary file is left";
}

TEST_F(PageRiderTest, AMoveWithoutMotorPowerLeavesThePaperAndIsADriverFault) {
    Load(sim::Sheet::Chart());
    CScanHardware* hw = Parts().hardware;
    ASSERT_NE(hw, nullptr);
    // Through the hardware control every move has power.
    ASSERT_EQ(hw->FeedOn(), 1);
    const double fed = mech_->feeder().LeadingEdge();
    EXPECT_GT(fed, 0.1) << "240 steps of the short ramp";
    EXPECT_TRUE(mech_->DriverFaults().empty());
    // The bare move of the family, without switching the power on first.
    ASSERT_EQ(hw->MoveMotor(1, 600, 1, 600.0f), 1);
    // Ends the move before the position is read. The edge must be exactly where FeedOn left it.
    ASSERT_EQ(IO_StopFeed(), 1);
    EXPECT_DOUBLE_EQ(mech_->feeder().LeadingEdge(), fed);
    // The list was empty just before, so this one fault belongs to the move without power.
    ASSERT_EQ(mech_->DriverFaults().size(), 1u);
}

TEST_F(PageRiderTest, ButtonsAndTheDualBlock) {
    struct Case {
        std::uint8_t port32;
        std::uint8_t port33;
        int code;
    };
    // Bit 3 of port 0x33 wins over its bit 0 (0x09 gives 4, not 2) and over both buttons of port
    // 0x32 (0x42 with 0x08 gives 4). No bit set gives 0.
    const Case cases[] = {{0, 0x09, 4}, {0, 0x01, 2}, {0x40, 0, 3}, {0x02, 0, 1}, {0x42, 0x08, 4}, {0, 0, 0}};
    for (const Case& c : cases) {
        model_->SetInputPins(0x32, c.port32);
        model_->SetInputPins(0x33, c.port33);
        EXPECT_EQ(IO_IsButtonDown(), c.code) << int{c.port32} << " " << int{c.port33};
    }
    std::uint8_t front[16] = {};
    std::uint8_t back[16] = {};
    PageRequest r = Request(4, 300, false);
    // The two-sided read is refused with 0, and the front buffer must come back untouched.
    EXPECT_EQ(Parts().hardware->GetImageBlockDual(front, back, 1, r, 4), 0);
    EXPECT_TRUE(std::all_of(std::begin(front), std::end(front), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(PageRiderTest, BadPageRequestsFailAtTheExport) {
    Load(sim::Sheet::Chart());
    ASSERT_EQ(IO_StartScan(), 1);
    for (PageRequest r : {Request(4, 2400, false), Request(3, 300, false), Request(64, 300, false)}) {
        int w = 0;
        int h = 0;
        // The result is not checked here; what counts is that IO_StartScanPage refuses the page.
        // Paper is loaded and the scan is open, so the request itself is the reason.
        IO_GetPageDimension(&r, &w, &h);
        EXPECT_EQ(IO_StartScanPage(&r, &w, &h), 0) << r.imageType << " " << r.resolution;
    }
}

}  // namespace
}  // namespace n40

namespace n40 {
namespace {

// A 1200-dpi colour A4 page costs at most 5 times the real time of a 600-dpi one (four times the
// pixels). Several seconds of real time: run on demand with N40_TIMING=1.
TEST_F(PageRiderTest, A1200DpiA4PageCostsAtMostFiveTimesA600DpiPage) {
    if (!std::getenv("N40_TIMING")) GTEST_SKIP() << "set N40_TIMING=1 to measure";
    const auto seconds = [this](int resolution) {
        Load(sim::Sheet::Chart(8.27, 11.69));
        PageRequest r = Request(4, resolution, false);
        r.top = 0;
        r.right = 827;
        r.bottom = 1169;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(IO_StartScan(), 1);
        int w = 0;
        int h = 0;
        EXPECT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
        EXPECT_EQ(IO_StartScanPage(&r, &w, &h), 1);
        // One block of 64 lines is used again and again, because only the time matters here and
        // not the pixels.
        std::vector<std::uint8_t> block(static_cast<std::size_t>(w) * 3 * 64);
        for (int done = 0; done < h;) {
            const int n = std::min(64, h - done);
            if (IO_GetImageBlock(block.data(), n, &r, w, h) != n) {
                ADD_FAILURE() << "read failed at line " << done;
                break;
            }
            done += n;
        }
        IO_EndScanPage();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double at600 = seconds(600);
    const double at1200 = seconds(1200);
    std::printf("PageRider colour A4: 600 dpi %.2f s, 1200 dpi %.2f s real (ratio %.2f)\n", at600, at1200,
                at1200 / at600);
    // Four times the pixels would cost four times as long; the fifth part leaves room for fixed
    // costs and noise in the measurement.
    EXPECT_LE(at1200, 5 * at600);
}

}  // namespace
}  // namespace n40

namespace n40 {
namespace {

// Clean: one 600-step move forward, then five strokes of 3600 steps forward and 3600 back, each with
// the motor's power on around it (no driver fault); the front object then feeds the sheet back out.
TEST_F(PageRiderTest, CleanMovesFiveStrokesOf3600StepsEachWay) {
    Load(sim::Sheet::White());
    // The trace already holds the set-up's register writes; reading from this point leaves them
    // out.
    const std::size_t from = Trace().size();
    ASSERT_EQ(IO_Clean(), 1);
    // The feed steps of every move started (StopFeed's single step left out), with the direction the
    // motor had then: register 0x3D-0x3F, high bits first, and register 0x02 bit 2 (backward).
    std::vector<std::string> moves;
    std::uint8_t control = 0;
    const std::vector<test::RegisterWrite> writes = test::RegisterWrites(Trace(), from);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // Direction is kept up to date while walking the writes, so each move gets the value that
        // register 0x02 had when its steps were written.
        if (writes[i].reg == 0x02) control = writes[i].value;
        if (writes[i].reg != 0x3D || i + 2 >= writes.size() || writes[i + 1].reg != 0x3E || writes[i + 2].reg != 0x3F) {
            continue;
        }
        // The count has 20 bits: the low four of 0x3D, then 0x3E and 0x3F. 3600 is written as 00,
        // 0E, 10 and 100000 as 01, 86, A0.
        const std::uint32_t steps = (writes[i].value & 0x0Fu) << 16 | writes[i + 1].value << 8 | writes[i + 2].value;
        if (steps != 1) moves.push_back(std::string(control & 0x04 ? "back " : "forward ") + std::to_string(steps));
    }
    std::vector<std::string> want{"forward 600"};
    for (int i = 0; i < 5; ++i) {
        want.push_back("forward 3600");
        want.push_back("back 3600");
    }
    // The feeding out that follows the strokes, seen here as a single long backward move.
    want.push_back("back 100000");
    EXPECT_EQ(moves, want);
    EXPECT_TRUE(mech_->DriverFaults().empty()) << mech_->DriverFaults().front();
}

}  // namespace
}  // namespace n40
