// The simulated image output: pixels and bytes per line for every pixel format and the windows the
// parameter sets produce, the line count, status bits 4 and 6 and the words-available counter as
// lines become ready, and line art.
#include <gtest/gtest.h>

#include <limits>

#include "sim/mech_rig.h"

namespace n40::test {
namespace {

// Checks the size, timing and bit content of the image data a scan delivers, all on the rig's
// virtual clock. Each test programs and starts a ScanPlan, then either lets the rig's read move
// the clock to the moment the bytes are due, or asks the model for that moment and sets the clock
// itself. The results are judged from the scan record, the status register, the word counter and
// the bytes read. kNever is the time the model reports for more bytes than the scan will still
// deliver.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

TEST(MechOutputTest, PixelsAndBytesPerLineForEveryFormatAndWindow) {
    struct Case {
        const char* name;
        ScanPlan plan;
        std::uint32_t bytesPerLine;
    };
    const auto plan = [](int start, int pixels, int dpi, int averaging, int channels, int bits) {
        ScanPlan s;
        s.startPixel = start;
        s.pixels = pixels;
        s.dpi = dpi;
        s.averaging = averaging;
        s.channels = channels;
        s.bits = bits;
        s.lines = 3;
        // Below 250 dpi the line time grows as the resolution falls, so 200 dpi takes 3.125 ms
        // instead of 2.5 ms.
        s.lineTimeMs = 2.5 * (dpi < 250 ? 250.0 / dpi : 1.0);
        return s;
    };
    const Case cases[] = {
        {"gray 300", plan(44, 1000, 300, 2, 1, 8), 1000},
        {"colour 300", plan(45, 1000, 300, 2, 3, 8), 3000},
        {"line art 300", plan(44, 1024, 300, 2, 1, 1), 128},
        {"gray 16-bit", plan(44, 1000, 300, 2, 1, 16), 2000},
        {"colour 16-bit", plan(0, 500, 300, 2, 3, 16), 3000},
        {"67 dpi, window ends at 899", plan(0, 100, 67, 2, 1, 8), 100},
        {"67 dpi wide", plan(44, 1000, 67, 2, 1, 8), 1000},
        {"133 dpi", plan(45, 1000, 133, 2, 1, 8), 1000},
        {"200 dpi", plan(45, 1000, 200, 2, 3, 8), 3000},
        {"600 dpi", plan(98, 3200, 600, 1, 1, 8), 3200},
        {"1200 dpi", plan(128, 10800, 1200, 1, 1, 8), 10800},
        {"PageRider 600", plan(128, 5400, 600, 2, 1, 8), 5400},
        {"PageRider 300", plan(256, 2700, 300, 4, 1, 8), 2700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MechRig rig;
        rig.Program(c.plan);
        rig.Start();
        // The record is already filled in by the start, so the sizes can be checked before the
        // clock moves.
        const sim::ScanRecord& r = rig.mech.LastScan();
        EXPECT_EQ(r.pixels, static_cast<std::uint32_t>(c.plan.pixels));
        EXPECT_EQ(r.bytesPerLine, c.bytesPerLine);
        // A colour plan programs 9 single-colour lines, but the record counts 3, each holding all
        // three colours.
        EXPECT_EQ(r.lines, 3u);
        EXPECT_EQ(r.averaging, c.plan.averaging);
        EXPECT_EQ(rig.Read(3 * c.bytesPerLine).size(), 3 * c.bytesPerLine);
        EXPECT_EQ(rig.mech.TimeWhenAvailable(rig.chip(), 1), kNever) << "no data past the last line";
    }
}

TEST(MechOutputTest, StatusBitsAndWordsAvailableFollowTheLines) {
    MechRig rig;
    ScanPlan s;
    s.lines = 4;
    rig.Program(s);
    EXPECT_EQ(rig.Status() & 0x50, 0x40) << "buffer empty, not finished";
    rig.Start();
    // The model only predicts here; the clock stays put, so the test can then step to just before
    // and exactly onto the first line.
    const std::uint64_t first = rig.mech.TimeWhenAvailable(rig.chip(), 1000);
    const std::uint64_t second = rig.mech.TimeWhenAvailable(rig.chip(), 2000);
    ASSERT_NE(first, kNever);
    EXPECT_NEAR(static_cast<double>(second - first), rig.mech.LastScan().lineUs, 1.0);
    EXPECT_NEAR(rig.mech.LastScan().lineUs, 1500.0, 0.5);  // one line period of 1.5 ms

    rig.now = first - 1;
    EXPECT_EQ(rig.Words(), 0u);
    EXPECT_EQ(rig.Status() & 0x51, 0x41) << "motor running, buffer empty";
    rig.now = first;
    EXPECT_EQ(rig.Words(), 500u);
    EXPECT_EQ(rig.Status() & 0x50, 0x00);
    EXPECT_EQ(rig.Read(1000).size(), 1000u);
    EXPECT_EQ(rig.Status() & 0x40, 0x40) << "empty again after the line was read";

    // One of the four 1000-byte lines has been read, so 3000 further bytes means the end of the
    // scan.
    rig.now = rig.mech.TimeWhenAvailable(rig.chip(), 3000);
    EXPECT_EQ(rig.Words(), 1500u);
    EXPECT_EQ(rig.Status() & 0x51, 0x10) << "finished, motor stopped with the last line";
    EXPECT_EQ(rig.Read(3000).size(), 3000u);
    EXPECT_EQ(rig.Status() & 0x50, 0x50);
    rig.End();
    EXPECT_EQ(rig.Words(), 0u);
}

TEST(MechOutputTest, LineArtThresholdsTheCorrectedLevel) {
    MechRig rig;
    rig.mech.feeder().Push(sim::Sheet::White());
    // 240 microsteps are 120 motor pulses, or 0.4 inch, which puts white paper under the scan
    // line.
    rig.Move(true, 240, true, 600);
    rig.Wait(1'000'000);
    ScanPlan s;
    s.startPixel = 200;
    s.pixels = 1024;
    s.bits = 1;
    s.lines = 2;
    for (std::uint8_t b : rig.Scan(s)) EXPECT_EQ(b, 0xFF) << "white paper, default threshold 128";
    // The two registers act together as one threshold halfway between them, here 252.
    rig.Write(0x114, 254);
    rig.Write(0x115, 250);
    for (std::uint8_t b : rig.Scan(s)) EXPECT_EQ(b, 0x00) << "below a threshold of 252";
    rig.Write(0x114, 0);
    rig.Write(0x115, 0);
    s.lamp = false;
    for (std::uint8_t b : rig.Scan(s)) EXPECT_EQ(b, 0x00) << "dark";
}

}  // namespace
}  // namespace n40::test
