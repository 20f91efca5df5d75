// Scan set-up against the simulated chip: the registers a scan request programs, its arithmetic at
// the awkward resolutions, and the requests it refuses before touching the chip.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <string>

#include "asic_fixture.h"
#include "chip/chip.h"
#include "chip/motor.h"

namespace n40 {
namespace {

using test::Out;
using ::testing::ElementsAre;

class ScanSetupTest : public test::AsicFixture {
protected:
    // Runs the set-up; its speed line goes to the debugger output, never to the host's stdout.
    int RunSetup(const ScanSetupRecord& r) {
        std::string lines;
        n40::platform::SetNoticeHooks({nullptr, [&lines](const char* text) { lines += text; }});
        ::testing::internal::CaptureStdout();
        const int ok = chip_.SetupScan(&r);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the library writes nothing to stdout";
        n40::platform::SetNoticeHooks({});
        debug_ = lines;
        return ok;
    }
    std::uint32_t Reg16(std::uint16_t reg) { return Chip().Reg16(reg); }
    std::uint32_t Reg24(std::uint16_t reg) { return Chip().Reg24(reg); }
    std::string debug_;  // the debugger lines of the last set-up
};

TEST_F(ScanSetupTest, Colour600ProgramsTheWholeScan) {
    const double startMs = NowMs();
    ASSERT_EQ(RunSetup(ColourRecord()), 1);

    // 2.1 ms is 2.0999999 in single precision: 6299 pixel periods, not 6300.
    EXPECT_EQ(chip_.State().scan.lineClocks, 6299u);
    EXPECT_EQ(chip_.State().scan.timeMultiplier, 1u);
    EXPECT_EQ(chip_.State().scan.bytesPerLine, 3000u);
    EXPECT_EQ(chip_.State().scan.extraChannels, 2u);
    EXPECT_FALSE(chip_.State().scan.sample16);
    EXPECT_EQ(debug_, "Final_PPS:79.38\n");

    EXPECT_EQ(Reg24(0x7D), 6299u);                       // line period
    EXPECT_EQ(Reg24(0x8A), 6047u);                       // exposures: trunc(ms * 1000 / (8/24))
    EXPECT_EQ(Reg24(0x8D), 5216u);
    EXPECT_EQ(Reg24(0x90), 3288u);
    EXPECT_EQ(Reg24(0x25), 300u);                        // 100 lines x 3 channels
    EXPECT_EQ(Reg16(0x80), 31u);                         // pixel offset 1 + 2 x 15
    EXPECT_EQ(Reg24(0x82), 31u);                         // window start
    EXPECT_EQ(Reg24(0x85), 1031u);                       // window end
    EXPECT_EQ(Reg16(0x2C), 600u);                        // averaging x resolution
    EXPECT_EQ(Chip().Reg(0x3B), 0x55);                   // drive codes
    EXPECT_EQ(Chip().Reg(0xA0), 0x09);                   // step types 2 and 2
    EXPECT_EQ(Chip().Reg(0x04) >> 4, 0x0);               // 24-bit colour pixel format
    EXPECT_EQ(Chip().Reg(0x1C) & 0x07, 0);               // multiplier 1
    EXPECT_EQ(Reg24(0x28), 375u);                        // buffer threshold: bytes per line / 8
    EXPECT_EQ(Chip().Reg(0x0D), 5);
    EXPECT_EQ(Chip().Reg(0x0C) & 0x0F, 2);               // extra channels
    EXPECT_EQ(Chip().Reg(0x02) & 0x1C, 0x10);            // motor enabled, forward, no fast feed
    EXPECT_EQ(Chip().Reg(0x01) & 0xA0, 0x80);            // shading off

    // The scanning slope ends at the final speed. The speed is passed on in single precision,
    // 79.377678 rather than 79.377677, so its entry is 18896.9997, truncated to 18896.
    const std::uint32_t scanEntries = Reg16(0xA4);
    ASSERT_GT(scanEntries, 0u);
    const auto slope = MemoryWords(0x10000000, scanEntries);
    EXPECT_EQ(slope.back(), 18896);
    EXPECT_EQ(Reg16(0xAA), scanEntries);
    EXPECT_EQ(Reg16(0xAC), scanEntries);
    EXPECT_EQ(MemoryWords(0x10004000, scanEntries), slope);
    EXPECT_EQ(MemoryWords(0x10008000, scanEntries), slope);
    // The fast slope ends at 1500 pulses per second: 999 periods, not 1000.
    const std::uint32_t fastEntries = Reg16(0xAE);
    ASSERT_GT(fastEntries, 0u);
    EXPECT_EQ(MemoryWords(0x1000C000, fastEntries).back(), 999);
    EXPECT_EQ(Reg16(0xB0), fastEntries);

    // Acceleration phases within the line period, from the slope as uploaded.
    std::uint32_t sum = 0;
    for (std::uint16_t w : slope) sum += w;
    const std::uint32_t last = slope.back();
    const std::uint32_t feedSteps = Reg24(0x3D) & 0xFFFFF;
    EXPECT_EQ(Reg24(0xB2), ((Reg16(0xA6) - 1) * last + sum) % 6299);
    EXPECT_EQ(Reg24(0xB5), ((feedSteps - 1) * last + sum) % 6299);

    // The chip settles for one line of each channel, trunc(3 x 2.1) = 6 ms.
    EXPECT_GE(NowMs() - startMs, 6.0);
}

TEST_F(ScanSetupTest, RequestSequenceStartsWithTheLineFieldsAndEndsWithTheControlRegister) {
    ASSERT_EQ(RunSetup(ColourRecord()), 1);
    const auto requests = RequestTrace();
    // About sixty register requests plus the five slope uploads (announce and bulk each).
    EXPECT_EQ(requests.size(), 73u);
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0], Out(0x83, 0, {0x0C, 0x00}));
    EXPECT_EQ(requests[1], Out(0x83, 0, {0x7D, 0x00, 0x7E, 0x00, 0x7F, 0x01}));
    EXPECT_EQ(requests[2], Out(0x83, 0, {0x1D, 0x00}));
    EXPECT_EQ(requests[3], Out(0x83, 0, {0x02, 0x38}));  // bit 6 cleared from the initialised 0x78
    EXPECT_EQ(requests.back(), Out(0x83, 0, {0x0D, 0x05}));
    for (const std::string& line : requests) EXPECT_EQ(line.find("FAIL"), std::string::npos) << line;
}


// The motor and x ratios of 67 and 133 dpi use the single-precision factors 0.015 and 0.0075.
TEST_F(ScanSetupTest, ThirdResolutionsUseTheirFactors) {
    struct Case {
        const char* name;
        std::uint16_t x, y;
        std::uint8_t colorMode, averaging;
        std::int32_t startPixel, pixels;
        std::uint32_t windowStart, windowEnd;  // registers 0x82 and 0x85
        const char* finalSpeed;
    };
    const Case cases[] = {
        // 100 x 8.9999998 = 899.99998: the window ends at 899, not 900 (plus the offset 31).
        {"x 67", 67, 600, 1, 1, 0, 100, 31, 930, "Final_PPS:238.13\n"},
        // 6299 / 2.2499999 = 2799 base steps per line (300 / 133 would give 2792).
        {"y 133", 600, 133, 1, 1, 0, 100, 31, 131, "Final_PPS:1071.81\n"},
        // 6299 / 4.4999999 = 1399: above 2095 pulses per second, the long list.
        {"y 67", 600, 67, 1, 1, 0, 100, 31, 131, "Final_PPS:2144.39\n"},
        // Averaging divides the window: (140 / 2, (1000 x 2 + 140) / 2) + 31; colour at 300 dpi
        // moves 6299 x 3 pixel periods per base step.
        {"averaging 2", 300, 300, 0, 2, 140, 1000, 101, 1101, "Final_PPS:158.76\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSetupRecord r = GrayRecord();
        r.xResolution = c.x;
        r.yResolution = c.y;
        r.colorMode = c.colorMode;
        r.averaging = c.averaging;
        r.startPixel = c.startPixel;
        r.pixels = c.pixels;
        ASSERT_EQ(RunSetup(r), 1);
        EXPECT_EQ(Reg24(0x82), c.windowStart);
        EXPECT_EQ(Reg24(0x85), c.windowEnd);
        EXPECT_EQ(Reg16(0x2C), static_cast<std::uint32_t>(c.averaging * c.x));
        EXPECT_EQ(debug_, c.finalSpeed);
    }
}

TEST_F(ScanSetupTest, LineFormatAndPixelFormatFollowModeAndSampleWidth) {
    struct Case {
        const char* name;
        std::uint8_t colorMode, channel, bits;
        std::uint32_t bytesPerLine;
        std::uint8_t format;  // register 0x04 bits 4-7: line art, wide, channel code
    };
    const Case cases[] = {
        {"gray 8", 1, 0, 8, 1000, 0x1},       {"gray 16 channel 2", 1, 2, 16, 2000, 0x7},
        {"line art channel 1", 2, 1, 1, 125, 0xA}, {"colour 8", 0, 0, 8, 3000, 0x0},
        {"colour 16", 0, 0, 16, 6000, 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSetupRecord r = ColourRecord();
        r.colorMode = c.colorMode;
        r.channel = c.channel;
        r.bitsPerSample = c.bits;
        ASSERT_EQ(RunSetup(r), 1);
        EXPECT_EQ(chip_.State().scan.bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(chip_.State().scan.sample16, c.bits == 16);
        EXPECT_EQ(chip_.State().scan.extraChannels, c.colorMode == 0 ? 2u : 0u);
        EXPECT_EQ(Chip().Reg(0x04) >> 4, c.format);
        EXPECT_EQ(Reg24(0x25), 100u * (c.colorMode == 0 ? 3 : 1));
    }
}

// Final speeds up to 2095 take the short list (second speed 23), faster ones the long list (31).
TEST_F(ScanSetupTest, SpeedListChoiceAt2095) {
    struct Case {
        float lineTime;
        std::uint32_t lineClocks;
        std::uint16_t secondEntry;
    };
    const Case cases[] = {
        {0.4774f, 1432, 65217},  // 2094.97 pulses per second: 10^6 / 23 / (8/24) / 2
        {0.4771f, 1431, 48387},  // 2096.42: 10^6 / 31 / (8/24) / 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lineClocks);
        ScanSetupRecord r = GrayRecord();
        r.yResolution = 300;
        r.lineTime = c.lineTime;
        r.channelExposure[0] = r.channelExposure[1] = r.channelExposure[2] = 0.3f;
        ASSERT_EQ(RunSetup(r), 1);
        EXPECT_EQ(chip_.State().scan.lineClocks, c.lineClocks);
        EXPECT_EQ(MemoryWords(0x10000000, 2)[1], c.secondEntry);
    }
}

TEST_F(ScanSetupTest, ShadingAndGammaFlags) {
    ScanSetupRecord r = ColourRecord();
    r.shading = 1;
    r.gamma = 1;
    ASSERT_EQ(RunSetup(r), 1);
    EXPECT_EQ(Chip().Reg(0x01) & 0x20, 0x20);
    EXPECT_EQ(Chip().Reg(0x06) & 0x08, 0x08);  // the 16384 gain unit
    EXPECT_EQ(Chip().Reg(0x05) & 0x08, 0x08);
}

TEST_F(ScanSetupTest, FeedToTheFirstLineCountsTheSlopesAlready) {
    // Slopes of this scan: scanning 8 entries (A = 4 base steps), fast 184 entries (F = 92), start 1.
    struct Case {
        std::int32_t startLine;
        std::uint32_t feedSteps;
    };
    const Case cases[] = {
        {0, 0},       // nothing to feed
        {240, 232},   // 120 base steps: too short for the fast ramps, 2 x (120 - 4)
        {2000, 1622},  // 1000 base steps: fast, 2 x (1000 - 2 x 92 - 1 - 4)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startLine);
        ScanSetupRecord r = ColourRecord();
        r.startLine = c.startLine;
        ASSERT_EQ(RunSetup(r), 1);
        ASSERT_EQ(Reg16(0xA4), 8u);
        ASSERT_EQ(Reg16(0xAE), 184u);
        EXPECT_EQ(Reg16(0xA2), 2u);
        EXPECT_EQ(Reg24(0x3D), c.feedSteps);
        EXPECT_EQ(Chip().Reg(0x02) & 0x08, 0);  // the fast-feed bit stays clear for scanning
    }
}

TEST_F(ScanSetupTest, BufferLayoutSplitsTheMemoryAfterTheShadingArea) {
    struct Case {
        int (n40::Chip::*layout)();
        std::uint16_t quad[4];
    };
    const Case cases[] = {
        {&n40::Chip::SetShadingLayout, {76, 2085, 2086, 4095}},      // E = 36: S = 76, h = 2010
        {&n40::Chip::SetShadingLayoutDual, {136, 2115, 2116, 4095}},  // E = 96: S = 136, h = 1980
    };
    for (const Case& c : cases) {
        ASSERT_EQ((chip_.*c.layout)(), 1);
        Sim().ClearTrace();
        ASSERT_EQ(chip_.SetBufferLayout(), 1);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(Reg16(static_cast<std::uint16_t>(0xE0 + 2 * i)), c.quad[i % 4]) << i;
        EXPECT_EQ(Chip().Reg(0xF8), 1);
        EXPECT_EQ(RequestTrace().size(), 13u);
    }
}

TEST_F(ScanSetupTest, Averaging3FailsAfterTheFirstFourSteps) {
    ScanSetupRecord r = ColourRecord();
    r.averaging = 3;
    EXPECT_EQ(RunSetup(r), 0);
    EXPECT_THAT(RequestTrace(), ElementsAre(Out(0x83, 0, {0x0C, 0x00}), Out(0x83, 0, {0x7D, 0x00, 0x7E, 0x00, 0x7F, 0x01}),
                                            Out(0x83, 0, {0x1D, 0x00}), Out(0x83, 0, {0x02, 0x38})));
}

TEST_F(ScanSetupTest, CheckedStepsStopTheSetupButIgnoredOnesDoNot) {
    // Request 5 is the mode table: the set-up ends there.
    Sim().Arm({sim::FaultKind::kFail, 5});
    EXPECT_EQ(RunSetup(ColourRecord()), 0);
    EXPECT_EQ(RequestTrace().size(), 5u);

    // Request 50 is the first buffer-layout register, whose result the set-up does not check.
    Sim().ClearFaults();
    Sim().ClearTrace();
    Sim().Arm({sim::FaultKind::kFail, 50});
    EXPECT_EQ(RunSetup(ColourRecord()), 1);
    const auto requests = RequestTrace();
    ASSERT_EQ(requests.size(), 73u);
    EXPECT_EQ(requests[49], Out(0x83, 0, {0xE0, 0x00, 0xE1, 0x4C}) + " FAIL");
}

// Requests whose numbers would divide by zero, leave an integer's range or reach past the sensor
// are refused before the first register is written.
TEST_F(ScanSetupTest, RefusesUnusableRequestsBeforeAnyWrite) {
    struct Case {
        const char* name;
        void (*change)(ScanSetupRecord&);
    };
    const Case cases[] = {
        {"x resolution 0", [](ScanSetupRecord& r) { r.xResolution = 0; }},
        {"y resolution 0", [](ScanSetupRecord& r) { r.yResolution = 0; }},
        {"line time 0", [](ScanSetupRecord& r) { r.lineTime = 0; }},
        {"line time negative", [](ScanSetupRecord& r) { r.lineTime = -2.1f; }},
        {"line time not a number", [](ScanSetupRecord& r) { r.lineTime = std::numeric_limits<float>::quiet_NaN(); }},
        {"line time infinite", [](ScanSetupRecord& r) { r.lineTime = std::numeric_limits<float>::infinity(); }},
        {"line time beyond the 24-bit period", [](ScanSetupRecord& r) { r.lineTime = 6000.0f; }},
        {"line time below one pixel period", [](ScanSetupRecord& r) { r.lineTime = 0.0001f; }},
        {"exposure not a number", [](ScanSetupRecord& r) { r.channelExposure[1] = std::numeric_limits<float>::quiet_NaN(); }},
        {"exposure negative", [](ScanSetupRecord& r) { r.channelExposure[2] = -1.0f; }},
        {"exposure huge", [](ScanSetupRecord& r) { r.channelExposure[0] = 1e30f; }},
        {"window past the sensor", [](ScanSetupRecord& r) { r.pixels = 6001; }},
        {"window start past the sensor", [](ScanSetupRecord& r) { r.startPixel = 5500; }},
        {"huge window", [](ScanSetupRecord& r) { r.pixels = 0x7FFFFFFF; }},
        {"negative window", [](ScanSetupRecord& r) { r.pixels = -1; }},
        {"negative start pixel", [](ScanSetupRecord& r) { r.startPixel = -8; }},
        {"negative lines", [](ScanSetupRecord& r) { r.lines = -1; }},
        {"more lines than the counter holds", [](ScanSetupRecord& r) { r.lines = 0x600000; }},
        {"12 bits per sample", [](ScanSetupRecord& r) { r.bitsPerSample = 12; }},
        {"colour line art", [](ScanSetupRecord& r) { r.bitsPerSample = 1; }},
        {"slower than any slope", [](ScanSetupRecord& r) { r.lineTime = 5000.0f; r.yResolution = 4800; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSetupRecord r = ColourRecord();
        c.change(r);
        Sim().ClearTrace();
        EXPECT_EQ(RunSetup(r), 0);
        EXPECT_TRUE(RequestTrace().empty());
        EXPECT_EQ(debug_, "");
    }
    EXPECT_EQ(chip_.SetupScan(nullptr), 0);
    EXPECT_TRUE(RequestTrace().empty());
}

}  // namespace
}  // namespace n40
