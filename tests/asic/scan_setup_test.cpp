// Scan set-up against the simulated chip: the registers a scan request programs, its arithmetic at
// the awkward resolutions, and the requests it refuses before touching the chip.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <string>

#include "asic/motor.h"
#include "asic_fixture.h"

namespace n40 {
namespace {

using test::In;
using test::Out;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ScanSetupTest : public test::AsicFixture {
protected:
    int Setup(const ScanSetupRecord& r) {
        ::testing::internal::CaptureStdout();
        const int ok = AsicSetupScan(&r);
        stdout_ = ::testing::internal::GetCapturedStdout();
        return ok;
    }
    std::uint32_t Reg16(std::uint16_t reg) { return Chip().Reg16(reg); }
    std::uint32_t Reg24(std::uint16_t reg) { return Chip().Reg24(reg); }
    std::string stdout_;
};

TEST_F(ScanSetupTest, Colour600ProgramsTheWholeScan) {
    const double startMs = NowMs();
    ASSERT_EQ(Setup(ColourRecord()), 1);

    // 2.1 ms is 2.0999999 in single precision: 6299 pixel periods, not 6300.
    EXPECT_EQ(g_asic.scan.lineClocks, 6299u);
    EXPECT_EQ(g_asic.scan.timeMultiplier, 1u);
    EXPECT_EQ(g_asic.scan.bytesPerLine, 3000u);
    EXPECT_EQ(g_asic.scan.extraChannels, 2u);
    EXPECT_FALSE(g_asic.scan.sample16);
    EXPECT_EQ(stdout_, "Final_PPS:79.38\n");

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

    // The scanning slope ends at the final speed: 10^6 / (8/24) / 79.38 / 2 = 18897 periods.
    const std::uint32_t scanEntries = Reg16(0xA4);
    ASSERT_GT(scanEntries, 0u);
    const auto slope = MemoryWords(0x10000000, scanEntries);
    EXPECT_EQ(slope.back(), 18897);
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
    ASSERT_EQ(Setup(ColourRecord()), 1);
    const auto requests = RequestTrace();
    // About sixty register requests plus the five slope uploads (announce and bulk each).
    EXPECT_EQ(requests.size(), 72u);
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0], Out(0x83, 0, {0x0C, 0x00}));
    EXPECT_EQ(requests[1], Out(0x83, 0, {0x7D, 0x00, 0x7E, 0x00, 0x7F, 0x01}));
    EXPECT_EQ(requests[2], Out(0x83, 0, {0x1D, 0x00}));
    EXPECT_EQ(requests[3], Out(0x83, 0, {0x02, static_cast<std::uint8_t>(Chip().Reg(0x02) & 0x00) }).substr(0, 16));
    EXPECT_EQ(requests.back(), Out(0x83, 0, {0x0D, 0x05}));
    for (const std::string& line : requests) EXPECT_EQ(line.find("FAIL"), std::string::npos) << line;
}

}  // namespace
}  // namespace n40
