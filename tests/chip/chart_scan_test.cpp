// The ASIC library end to end against the simulated RX410 with its motor, paper and optics: a dark
// and a white pass over the white sheet give per-pixel references, AsicUploadShading loads them, and
// a 300-dpi gray and colour scan of the test chart, programmed with AsicSetupScan and read line by
// line, then matches the chart's ideal rendering within the sensor noise. Without the references the
// same scan shows the sensor's streaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "chip/scan_setup.h"
#include "families/rx410/params.h"
#include "sim/mech.h"
#include "support/sim_fixture.h"
#include "usb/usb_channel.h"

namespace n40 {
namespace {

constexpr int kDpi = 300;
constexpr int kAveraging = 2;
// Lines read in one AsicReadLines call, as the reference passes do.
constexpr std::uint32_t kBlockLines = 24;
// Reference passes: fewer lines than the parameter set's 480 keep the test fast; the mean of 60
// lines still brings the reference noise well below a level.
constexpr int kReferenceLines = 64;
// The first lines of a pass are left out of the references and the comparison.
constexpr int kSkipLines = 4;
// The page window: 4 x 2.5 inches from the parameter set's start pixel and start line, so that it
// holds the orientation mark, the grey ramp, the colour patches and the fine vertical lines.
constexpr int kPagePixels = 1200;
constexpr int kPageLines = 750;
// Shaded level of a white reflectance: the chip's targets 56320 and 58880 of 65536 in 8 bits.
constexpr std::array<double, 3> kShadedWhite = {220.0, 220.0, 230.0};
// AsicSetupScan's USB requests: the register writes plus the five slope uploads (header and bulk
// write each); shading on adds the write of register 0x06 bit 3.
constexpr std::size_t kSetupRequests = 73;
constexpr std::size_t kSetupRequestsShading = 74;

// Where the page scan must look, worked out from the paper path and the RX410's 300-dpi set-up (the
// sheet lies against the guide 0.10 in from sensor pixel 0 and rests at the entry rollers, 0.15 in
// before the scan line), not from the simulator's record of where it looked:
// - the image area starts at sensor pixel 44 of 600 dpi;
constexpr std::uint32_t kFirstSensorPixel = 44;
// - the first output pixel averages sensor pixels 44 and 45, so its left edge lies 44/600 - 0.10 in
//   from the sheet's left edge (left of it: -0.0267 in);
constexpr double kFirstPixelLeft = 44.0 / 600 - 0.10;
// - output pixel k has its left edge at kFirstPixelLeft + k/300 >= 0 from k = (0.10 - 44/600) x 300 = 8 on;
constexpr int kFirstColumnOnSheet = 8;
// - the set-up feeds the start line, 120 lines of 600 dpi = 0.2 in (the scanning slope's run-up
//   counted in it), so the first line is centred 0.2 - 0.15 = 0.05 in below the sheet's top edge;
constexpr double kFirstLineCentre = 120.0 / 600 - 0.15;
// - pixels 1/300 in apart, lines nominally too (Mode::linePitch has the motor's exact figure).
constexpr double kPitch = 1.0 / 300;

struct Mode {
    const char* name;
    bool colour;
    int channel;  // of a gray scan
    // Motor pulses (1/300 in) of the scanning slope's run-up, two slope entries a pulse: colour runs at
    // 158.75 pulses a second (nine list speeds below it and the target, padded to 12 entries), gray at
    // 400 (28 entries).
    int runUpPulses;
    // Paper moved per line, inches: a pulse is 1/300 in; a gray line lasts 7499 pixel clocks (2.5 ms
    // of 1/3 us, truncated) and a pulse of its slope 2 x 3749, a colour line 3 x 6299 clocks and a
    // pulse 2 x 9448, so the paper moves a little more than 1/300 in a line.
    double linePitch;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

constexpr Mode kGray{"gray", false, 1, 14, 7499.0 / 7498 / 300};
constexpr Mode kColour{"colour", true, 0, 6, 18897.0 / 18896 / 300};

// One scan as the host saw it, and the simulator's record of where it looked.
struct Scan {
    std::vector<std::uint8_t> data;  // lines x bytesPerLine, colour pixel-interleaved
    sim::ScanRecord record;
    std::size_t setupRequests = 0;
    std::uint64_t bulkBytes = 0;  // bytes the bulk reads delivered
    std::uint8_t statusAfter = 0;
};

struct References {
    std::array<std::vector<std::uint16_t>, 3> dark, white;
};

// How a scan compares with the chart: mean absolute difference and the share of samples more than 12
// levels off, over the samples lying wholly on the page; and the streaks, the spread (max - min over
// mean) of the column means of the paper-white samples.
struct Figures {
    double meanError = 0;
    double farShare = 0;
    double streakSpread = 0;
};

class ChartScanTest : public test::SimFixture {
protected:
    // The driver's chip under test, over a channel of its own to the simulated scanner.
    UsbChannel channel_;
    ChipState state_;
    n40::Chip chip_{channel_, state_};

    void SetUp() override {
        SimFixture::SetUp();
        state_ = ChipState{};
        mech_ = sim::FindScanMechanics(AddScanner(0, sim::Family::kRX410));
        ASSERT_NE(mech_, nullptr);
        ASSERT_EQ(channel_.Open(sim::ScannerVendorId(), sim::kScannerProductId), 1);
        ASSERT_EQ(chip_.SoftReset(), 1);
        ASSERT_EQ(chip_.InitChip(), 1);
        params_.Select300();
        ASSERT_EQ(params_.GetResolution(), kDpi);
    }
    void TearDown() override {
        channel_.Close();
        state_ = ChipState{};
        SimFixture::TearDown();
    }

    void LoadSheet(sim::Sheet sheet) {
        mech_->feeder().Clear();
        mech_->feeder().Push(std::move(sheet));
    }

    ScanSetupRecord Record(const Mode& m, int startPixel, int startLine, int pixels, int lines, bool shading) {
        const TimingSet& t = m.colour ? params_.ColourTiming() : params_.GrayTiming();
        ScanSetupRecord r{};
        r.startPixel = startPixel;
        r.startLine = startLine;
        r.pixels = pixels;
        r.lines = lines;
        r.xResolution = kDpi;
        r.yResolution = kDpi;
        r.colorMode = m.colour ? 0 : 1;
        r.channel = static_cast<std::uint8_t>(m.colour ? 0 : m.channel);
        r.bitsPerSample = 8;
        r.lineTime = t.lineTime;
        for (int c = 0; c < 3; ++c) r.channelExposure[c] = t.exposure[c];
        r.averaging = kAveraging;
        r.shading = shading ? 1 : 0;
        return r;
    }

    // Set-up, front end, lamp, start, every line in blocks of 24, end.
    Scan RunScan(const Mode& m, const ScanSetupRecord& r, bool lamp) {
        Scan s;
        Sim().ClearTrace();
        EXPECT_EQ(chip_.SetupScan(&r), 1);
        s.setupRequests = RequestTrace().size();
        const FrontEndTriple& g = m.colour ? params_.ColourGains() : params_.GrayGains();
        const FrontEndTriple& o = m.colour ? params_.ColourOffsets() : params_.GrayOffsets();
        EXPECT_EQ(chip_.SetFrontEndGain(g[0], g[1], g[2]), 1);
        EXPECT_EQ(chip_.SetFrontEndOffset(o[0], o[1], o[2]), 1);
        EXPECT_EQ(chip_.WriteBits(0x60, 2, 1, 0), 1);  // a gray scan sees its own channel's light only
        EXPECT_EQ(chip_.SetLamp(0, lamp ? 1 : 0), 1);
        EXPECT_EQ(chip_.StartScan(), 1);

        const std::uint32_t bytesPerLine = chip_.State().scan.bytesPerLine;
        EXPECT_EQ(bytesPerLine, static_cast<std::uint32_t>(r.pixels) * (m.colour ? 3u : 1u));
        const std::size_t readFrom = Trace().size();
        s.data.resize(static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(r.lines));
        for (std::uint32_t done = 0; done < static_cast<std::uint32_t>(r.lines);) {
            const std::uint32_t n = std::min(kBlockLines, static_cast<std::uint32_t>(r.lines) - done);
            EXPECT_EQ(chip_.ReadLines(s.data.data() + static_cast<std::size_t>(done) * bytesPerLine,
                                    s.data.size() - static_cast<std::size_t>(done) * bytesPerLine, n), 1);
            done += n;
        }
        for (std::size_t i = readFrom; i < Trace().size(); ++i) {
            if (Trace()[i].kind == sim::TraceEntry::Kind::kBulkIn) s.bulkBytes += Trace()[i].transferred;
        }
        EXPECT_EQ(chip_.ReadRegister(kStatusRegister, &s.statusAfter), 1);
        EXPECT_EQ(chip_.EndScan(), 1);
        EXPECT_EQ(chip_.WaitMotorStop(), 1);
        EXPECT_EQ(chip_.SetLamp(0, 0), 1);
        s.record = mech_->LastScan();
        return s;
    }

    // The passes on the white sheet: lamp off, then on; each reference is the per-pixel mean of the
    // lines after the first few, in 16-bit units (sample x 256). A gray pass gives all three channels
    // its one channel's values. The window runs from pixel 0 over the parameter set's shading pixels.
    References MeasureReferences(const Mode& m) {
        const int n = params_.GetShadingPixels();
        LoadSheet(sim::Sheet::White());
        // The white pass feeds the sheet the parameter set's start distance so that it covers the
        // scan line from the first line on.
        const Scan dark = RunScan(m, Record(m, 0, 0, n, kReferenceLines, false), false);
        const Scan white = RunScan(m, Record(m, 0, params_.GetStartLine(), n, kReferenceLines, false), true);
        EXPECT_FALSE(dark.record.lamp);
        EXPECT_TRUE(white.record.lamp);
        // The white sheet lies under the sensor from the first line on. The dark pass (start line 0)
        // drew it in by its run-up and one pulse a line; the white pass then feeds the start
        // line: colour 0.05 + (6 + 64) / 300 = 0.2833 in, gray 0.05 + (14 + 64) / 300 = 0.31 in.
        EXPECT_NEAR(white.record.firstLineY, kFirstLineCentre + (m.runUpPulses + kReferenceLines) * kPitch, 1e-9);
        for (const Scan* s : {&dark, &white}) {
            EXPECT_EQ(s->setupRequests, kSetupRequests);
            EXPECT_EQ(s->bulkBytes, s->data.size());
        }

        References refs;
        const std::size_t channels = m.colour ? 3 : 1;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t from = m.colour ? c : 0;
            for (auto [scan, out] : {std::pair{&dark, &refs.dark[c]}, std::pair{&white, &refs.white[c]}}) {
                out->assign(static_cast<std::size_t>(n), 0);
                for (std::size_t x = 0; x < static_cast<std::size_t>(n); ++x) {
                    double sum = 0;
                    for (std::size_t line = kSkipLines; line < kReferenceLines; ++line) {
                        sum += scan->data[(line * static_cast<std::size_t>(n) + x) * channels + from];
                    }
                    (*out)[x] = static_cast<std::uint16_t>(sum * 256 / (kReferenceLines - kSkipLines));
                }
            }
        }
        return refs;
    }

    int UploadReferences(const References& r, std::uint32_t pixels) {
        return chip_.UploadShading(r.dark[0].data(), r.dark[1].data(), r.dark[2].data(), r.white[0].data(),
                                 r.white[1].data(), r.white[2].data(), pixels);
    }

    // The page scan of the chart with shading on, a fresh chart in the feeder each time.
    Scan ScanChart(const Mode& m) {
        LoadSheet(sim::Sheet::Chart());
        const Scan s = RunScan(
            m, Record(m, params_.GetStartPixel(), params_.GetStartLine(), kPagePixels, kPageLines, true), true);
        EXPECT_EQ(s.setupRequests, kSetupRequestsShading);
        return s;
    }

    // Compares a chart scan with the chart's ideal values at the place the page should lie.
    static Figures Compare(const Mode& m, const Scan& s) {
        Figures f;
        const sim::RgbImage ideal = sim::RenderSheetRegion(sim::Sheet::Chart(), kFirstPixelLeft, kPitch, kPagePixels,
                                                           kFirstLineCentre, m.linePitch, kPageLines);
        // Columns whose pixel lies wholly on the sheet (the white sheet covered them as well).
        const int firstColumn = kFirstColumnOnSheet;
        const std::size_t channels = m.colour ? 3 : 1;
        double sum = 0;
        std::size_t far = 0, samples = 0;
        std::vector<double> paperSum(kPagePixels * channels, 0), paperCount(kPagePixels * channels, 0);
        for (int line = kSkipLines; line < kPageLines; ++line) {
            for (int x = firstColumn; x < kPagePixels; ++x) {
                for (std::size_t p = 0; p < channels; ++p) {
                    const int c = m.colour ? static_cast<int>(p) : m.channel;
                    const int want = ideal.At(x, line, c);
                    const std::size_t at = (static_cast<std::size_t>(line) * kPagePixels + static_cast<std::size_t>(x)) * channels + p;
                    const double diff = std::fabs(s.data[at] - want * kShadedWhite[static_cast<std::size_t>(c)] / 255);
                    sum += diff;
                    far += diff > 12;
                    ++samples;
                    if (want == 255) {
                        paperSum[static_cast<std::size_t>(x) * channels + p] += s.data[at];
                        paperCount[static_cast<std::size_t>(x) * channels + p] += 1;
                    }
                }
            }
        }
        f.meanError = sum / static_cast<double>(samples);
        f.farShare = static_cast<double>(far) / static_cast<double>(samples);
        // Streaks: column means of the paper in each channel, over columns with plenty of paper.
        for (std::size_t p = 0; p < channels; ++p) {
            double lo = 1e9, hi = 0, total = 0;
            int columns = 0;
            for (int x = firstColumn; x < kPagePixels; ++x) {
                const std::size_t i = static_cast<std::size_t>(x) * channels + p;
                if (paperCount[i] < 100) continue;
                const double mean = paperSum[i] / paperCount[i];
                lo = std::min(lo, mean);
                hi = std::max(hi, mean);
                total += mean;
                ++columns;
            }
            if (columns > 0) f.streakSpread = std::max(f.streakSpread, (hi - lo) / (total / columns));
        }
        return f;
    }

    sim::ScanMechanics* mech_ = nullptr;
    CParamsRX410 params_;
};

class ChartScanModeTest : public ChartScanTest, public ::testing::WithParamInterface<Mode> {};

// Uncalibrated (shading on, nothing uploaded: the chip passes samples unchanged), then calibrated
// with references from the white sheet; the same window of the same chart both times.
TEST_P(ChartScanModeTest, CalibratedScanMatchesTheChartWhereTheUncalibratedOneShowsStreaks) {
    const Mode m = GetParam();
    const Scan raw = ScanChart(m);

    const References refs = MeasureReferences(m);
    ASSERT_EQ(UploadReferences(refs, static_cast<std::uint32_t>(params_.GetShadingPixels())), 1);
    const Scan shaded = ScanChart(m);

    for (const Scan* s : {&raw, &shaded}) {
        const sim::ScanRecord& r = s->record;
        EXPECT_TRUE(r.shading);
        EXPECT_TRUE(r.lamp);
        EXPECT_EQ(r.channels, m.colour ? 3 : 1);
        if (!m.colour) {
            EXPECT_EQ(r.channel, m.channel);
        }
        EXPECT_EQ(r.averaging, kAveraging);
        EXPECT_EQ(r.lines, static_cast<std::uint32_t>(kPageLines));
        EXPECT_EQ(r.pixels, static_cast<std::uint32_t>(kPagePixels));
        EXPECT_EQ(r.firstSensorPixel, kFirstSensorPixel);
        EXPECT_NEAR(r.firstPixelX, kFirstPixelLeft + kPitch / 2, 1e-12) << "the first pixel's centre";
        EXPECT_NEAR(r.pixelPitchX, kPitch, 1e-12);
        EXPECT_NEAR(r.linePitchY, kPitch, 1e-6);
        EXPECT_NEAR(r.linePitchY, m.linePitch, 1e-12);
        EXPECT_NEAR(r.firstLineY, kFirstLineCentre, 1e-9);
        // Every line was read: the bulk reads delivered all bytes, and the chip has finished with an
        // empty buffer.
        EXPECT_EQ(s->bulkBytes, static_cast<std::uint64_t>(r.bytesPerLine) * kPageLines);
        EXPECT_EQ(s->statusAfter & (kStatusScanFinished | kStatusBufferEmpty), kStatusScanFinished | kStatusBufferEmpty);
    }
    EXPECT_EQ(raw.record.firstLineY, shaded.record.firstLineY) << "the same place on the chart";

    const Figures before = Compare(m, raw);
    const Figures after = Compare(m, shaded);
    std::printf("%s 300 dpi: uncalibrated mean |error| %.2f levels, %.4f%% beyond 12, streaks %.1f%%; "
                "calibrated %.2f levels, %.4f%% beyond 12, streaks %.1f%%\n",
                m.name, before.meanError, 100 * before.farShare, 100 * before.streakSpread, after.meanError,
                100 * after.farShare, 100 * after.streakSpread);
    // Within the sensor noise (one level standard deviation, 8-bit truncation): the mean difference
    // below 2 levels and 99.9 % of the samples within 12 levels; the paper flat across the line.
    EXPECT_LT(after.meanError, 2.0);
    EXPECT_LT(after.farShare, 1e-3);
    EXPECT_LT(after.streakSpread, 0.03);
    // Without references the sensor's gain ripple and fall-off stay in the image.
    EXPECT_GT(before.streakSpread, 0.10);
    EXPECT_GT(before.meanError, 2 * after.meanError);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChartScanModeTest, ::testing::Values(kGray, kColour),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.colour ? "Colour" : "Gray");
                         });

}  // namespace
}  // namespace n40
