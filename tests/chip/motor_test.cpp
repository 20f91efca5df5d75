// Motor slopes, moves, waits, paper sensor and lamp against the simulated chip.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <limits>
#include <vector>

#include "asic_fixture.h"
#include "chip/chip.h"
#include "chip/motor.h"

namespace n40 {
namespace {

using test::In;
using test::Out;
using test::ScriptedMechanics;
using ::testing::ElementsAre;

class MotorTest : public test::AsicFixture {
protected:
    std::vector<std::uint16_t> ScanSlope() { return MemoryWords(0x10000000, Chip().Reg16(0xA4)); }
    std::vector<std::uint16_t> FastSlope() { return MemoryWords(0x1000C000, Chip().Reg16(0xAE)); }
};

TEST_F(MotorTest, SlopeEntriesClampTruncateAndPad) {
    ASSERT_EQ(chip_.SetTimeMultiplier(1), 1);
    int length = 0;
    // 15 pps is 99999 periods, clamped to 65535; 1500 is 999.99997, truncated to 999. The target
    // equals the list's second speed, so that speed is not entered twice.
    const float list[] = {15, 1500, 2000};
    ASSERT_EQ(chip_.LoadScanTable(list, 3, 1500, 2, 1, &length), 1);
    EXPECT_EQ(length, 4);
    EXPECT_THAT(ScanSlope(), ElementsAre(65535, 999, 999, 999));
    for (std::uint16_t reg : {0xA4, 0xAA, 0xAC}) EXPECT_EQ(Chip().Reg16(reg), 4u);
    EXPECT_EQ(MemoryWords(0x10004000, 4), ScanSlope());
    EXPECT_EQ(MemoryWords(0x10008000, 4), ScanSlope());
    EXPECT_EQ(chip_.State().slope.scanSum, 65535u + 3 * 999u);
    EXPECT_EQ(chip_.State().slope.scanLast, 999u);

    // Four list speeds and the target are five entries, padded to eight with the target's entry.
    const float rising[] = {100, 200, 300, 400, 2000};
    ASSERT_EQ(chip_.SetTimeMultiplier(2), 1);
    ASSERT_EQ(chip_.LoadScanTable(rising, 5, 1000, 4, 1, &length), 1);
    EXPECT_EQ(length, 8);
    // 10^6 / speed / (8/24) / 2 / 4, truncated.
    EXPECT_THAT(ScanSlope(), ElementsAre(3749, 1874, 1249, 937, 374, 374, 374, 374));
    EXPECT_EQ(chip_.State().slope.scanSum, 2u * (3749 + 1874 + 1249 + 937 + 4 * 374));
    EXPECT_EQ(chip_.State().slope.scanLast, 2u * 374);
    EXPECT_EQ(Chip().Reg(0x1C) & 0x07, 1);  // multiplier 2
    EXPECT_EQ(Chip().Reg(0xA0) & 0x07, 2);  // step type 4
}

TEST_F(MotorTest, ScanSlopeRefusesATargetBeyondItsListButTheFastSlopeDoesNot) {
    const float moveList[] = {15, 45, 75, 105, 135, 165, 195, 225, 255, 285, 315};
    int length = 0;
    ASSERT_EQ(chip_.SetTimeMultiplier(1), 1);
    Sim().ClearTrace();
    EXPECT_EQ(chip_.LoadScanTable(moveList, 11, 400, 4, 1, &length), 0);
    EXPECT_TRUE(RequestTrace().empty());

    ASSERT_EQ(chip_.LoadFastTable(moveList, 11, 400, 4, 1, &length), 1);
    EXPECT_EQ(length, 12);
    EXPECT_EQ(Chip().Reg16(0xAE), 12u);
    EXPECT_EQ(Chip().Reg16(0xB0), 12u);
    EXPECT_EQ(FastSlope().back(), 1874);                  // 10^6 / 400 / (8/24) / 4
    EXPECT_EQ(MemoryWords(0x10010000, 12), FastSlope());
    EXPECT_EQ(Chip().Reg(0xA0) & 0x38, 2 << 3);           // fast step type 4
    EXPECT_EQ(Chip().Reg(0x3B) >> 4, 0x5);                // fast drive codes 1, 1

    // Not a speed at all: nothing to time.
    Sim().ClearTrace();
    EXPECT_EQ(chip_.LoadFastTable(moveList, 11, 0, 4, 1, &length), 0);
    EXPECT_EQ(chip_.LoadFastTable(moveList, 11, std::numeric_limits<float>::quiet_NaN(), 4, 1, &length), 0);
    EXPECT_EQ(chip_.LoadScanTable(moveList, 0, 15, 4, 1, &length), 0);
    EXPECT_TRUE(RequestTrace().empty());
}

TEST_F(MotorTest, RegisterCodings) {
    struct Case {
        int (n40::Chip::*set)(int);
        int value;
        std::uint16_t reg;
        std::uint8_t mask, expected;
    };
    const Case cases[] = {
        {&n40::Chip::SetTimeMultiplier, 1, 0x1C, 0x07, 0},  {&n40::Chip::SetTimeMultiplier, 8, 0x1C, 0x07, 3},
        {&n40::Chip::SetTimeMultiplier, 32, 0x1C, 0x07, 5}, {&n40::Chip::SetTimeMultiplier, 3, 0x1C, 0x07, 0},
        {&n40::Chip::SetScanStepType, 1, 0xA0, 0x07, 0},    {&n40::Chip::SetScanStepType, 2, 0xA0, 0x07, 1},
        {&n40::Chip::SetScanStepType, 8, 0xA0, 0x07, 3},    {&n40::Chip::SetFastStepType, 4, 0xA0, 0x38, 2 << 3},
        {&n40::Chip::SetMotorEnable, 1, 0x02, 0x10, 0x10},  {&n40::Chip::SetMotorEnable, 0, 0x02, 0x10, 0},
        {&n40::Chip::SetMotorDirection, 0, 0x02, 0x04, 0x04}, {&n40::Chip::SetMotorDirection, 1, 0x02, 0x04, 0},
        {&n40::Chip::SetFastFeed, 1, 0x02, 0x08, 0x08},    {&n40::Chip::SetSheetMove, 1, 0x0A, 0x20, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "register " << c.reg << " value " << c.value);
        ASSERT_EQ((chip_.*c.set)(c.value), 1);
        EXPECT_EQ(Chip().Reg(c.reg) & c.mask, c.expected);
    }
    EXPECT_EQ(chip_.State().slope.timeMultiplier, 3u);

    chip_.State().shadow[0x3B] = 0x00;
    ASSERT_EQ(chip_.SetMotorDriveCodes(3, -1, 2, 1), 1);
    EXPECT_EQ(Chip().Reg(0x3B), 0xC9);
    ASSERT_EQ(chip_.SetFeedSteps(0x123456), 1);
    EXPECT_EQ(Chip().Reg24(0x3D), 0x23456u);  // 20 bits
    Sim().ClearTrace();
    ASSERT_EQ(chip_.StartMotor(), 1);
    EXPECT_THAT(RequestTrace(), ElementsAre(Out(0x83, 0, {0x0F, 0xFF})));
}

TEST_F(MotorTest, MoveProgramsBothSlopesAndStartsWithoutWaiting) {
    CMotorDriver driver(chip_);
    ASSERT_EQ(driver.Move(1, 240, 1, 300), 1);
    // 15 .. 285 below 300, then 300 itself: 11 entries, padded to 12; step type 4.
    EXPECT_EQ(Chip().Reg16(0xA4), 12u);
    EXPECT_EQ(Chip().Reg16(0xAE), 12u);
    EXPECT_EQ(ScanSlope().front(), 49999);  // 10^6 / 15 / (8/24) / 4
    EXPECT_EQ(ScanSlope().back(), 2499);
    EXPECT_EQ(Chip().Reg(0xA0), 0x12);
    EXPECT_EQ(Chip().Reg(0x1C) & 0x07, 0);
    EXPECT_EQ(Chip().Reg24(0x3D), 240u);
    EXPECT_EQ(Chip().Reg(0x02) & 0x1C, 0x18);  // enabled, forward, fast bit
    const auto requests = RequestTrace();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), Out(0x83, 0, {0x0F, 0xFF}));
    for (const std::string& line : requests) EXPECT_EQ(line.find("IN "), std::string::npos) << line;

    // The short ramp ends at 315, the wide one at 1810.
    EXPECT_EQ(driver.Move(0, 100, 0, 316), 0);
    ASSERT_EQ(driver.MoveWide(0, 100, 0, 1810), 1);
    EXPECT_EQ(Chip().Reg16(0xA4), 44u);                // 43 ramp speeds below, then 1810
    EXPECT_EQ(ScanSlope().front(), 5769);              // 10^6 / 130 / (8/24) / 4
    EXPECT_EQ(Chip().Reg(0x02) & 0x1C, 0x14);          // enabled, backward
    EXPECT_EQ(driver.MoveWide(0, 100, 0, 1811), 0);
}

TEST_F(MotorTest, WaitMotorStopGivesUpAfterSixtySeconds) {
    Mechanics().status = ScriptedMechanics::kMotorRunning;
    const double start = NowMs();
    EXPECT_EQ(chip_.WaitMotorStop(), 0);
    // The tick count is whole milliseconds; the virtual clock runs in microseconds.
    EXPECT_GE(NowMs() - start, 59999.0);
    EXPECT_LT(NowMs() - start, 60002.0);

    Mechanics().status = 0;
    Sim().ClearTrace();
    EXPECT_EQ(chip_.WaitMotorStop(), 1);
    EXPECT_THAT(RequestTrace(), ElementsAre(In(0x18E, 0x0122, 2)));
    Sim().Arm({sim::FaultKind::kFail, 1});
    EXPECT_EQ(chip_.WaitMotorStop(), 0);
}

TEST_F(MotorTest, WaitPaperOutStopsTheMotorEitherWay) {
    // Paper that never leaves the sensor: give up after ten seconds, motor off, one step left.
    Mechanics().status = ScriptedMechanics::kMotorRunning;  // sensor bit 3 clear: paper present
    ASSERT_EQ(chip_.SetMotorEnable(1), 1);
    ASSERT_EQ(chip_.SetFeedSteps(5000), 1);
    const double start = NowMs();
    EXPECT_EQ(chip_.WaitPaperOut(), 0);
    EXPECT_GT(NowMs() - start, 9999.0);
    EXPECT_LT(NowMs() - start, 10002.0);
    EXPECT_EQ(Chip().Reg(0x02) & 0x10, 0);
    EXPECT_EQ(Chip().Reg24(0x3D), 1u);

    // Paper gone at the first look.
    Mechanics().status = ScriptedMechanics::kNoPaper;
    ASSERT_EQ(chip_.SetMotorEnable(1), 1);
    Sim().ClearTrace();
    EXPECT_EQ(chip_.WaitPaperOut(), 1);
    EXPECT_THAT(RequestTrace(), ElementsAre(In(0x18E, 0x0122, 2), Out(0x83, 0, {0x02, 0x68}),
                                            Out(0x83, 0, {0x3D, 0x00, 0x3E, 0x00, 0x3F, 0x01}),
                                            In(0x18E, 0x0122, 2)));
}

TEST_F(MotorTest, PaperSensorAndLamp) {
    int sensor = -1;
    Mechanics().status = 0;
    ASSERT_EQ(chip_.ReadPaperSensor(&sensor), 1);
    EXPECT_EQ(sensor, 0);
    Mechanics().status = ScriptedMechanics::kNoPaper;
    ASSERT_EQ(chip_.ReadPaperSensor(&sensor), 1);
    EXPECT_EQ(sensor, 1);
    Sim().Arm({sim::FaultKind::kWrongMarker, 1});
    sensor = 7;
    EXPECT_EQ(chip_.ReadPaperSensor(&sensor), 0);
    EXPECT_EQ(sensor, 7);

    chip_.State().shadow[0x03] = 0x20;
    Sim().ClearTrace();
    ASSERT_EQ(chip_.SetLamp(0, 1), 1);
    ASSERT_EQ(chip_.SetLamp(0, 0), 1);
    EXPECT_THAT(RequestTrace(), ElementsAre(Out(0x83, 0, {0x03, 0x00}), Out(0x83, 0, {0x03, 0x00}),
                                            Out(0x83, 0, {0x03, 0x10}), Out(0x83, 0, {0x03, 0x00})));
    // A select other than 0 or 1 leaves bit 5 alone.
    chip_.State().shadow[0x03] = 0x20;
    Sim().ClearTrace();
    ASSERT_EQ(chip_.SetLamp(2, 1), 1);
    EXPECT_THAT(RequestTrace(), ElementsAre(Out(0x83, 0, {0x03, 0x20}), Out(0x83, 0, {0x03, 0x30})));
}

}  // namespace
}  // namespace n40
