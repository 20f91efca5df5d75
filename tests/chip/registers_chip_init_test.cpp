// Register access with its shadow, and chip initialisation, asserted on the simulator's request trace.
#include <gtest/gtest.h>

#include "chip/chip.h"
#include "chip/registers.h"
#include "sim/scanner_model.h"
#include "sim/sim.h"
#include "usb/usb_channel.h"

namespace n40 {
namespace {

using sim::Simulator;
using Kind = sim::TraceEntry::Kind;
using Bytes = std::vector<std::uint8_t>;

// Each test starts from a reset simulator with one scanner attached, an open channel and a default
// ChipState. The tests drive chip_ and then check two sides: the shadow and state kept by the
// driver, and the requests or registers seen by the simulated scanner.
class RegisterTest : public ::testing::Test {
protected:
    // The driver's chip under test, over a channel of its own to the simulated scanner.
    UsbChannel channel_;
    // Declared after channel_ and before chip_, because members are constructed in declaration
    // order and chip_ is built from both.
    ChipState state_;
    n40::Chip chip_{channel_, state_};

    // The scanner is added before Open, which has to find it by these ids. The trace is cleared
    // last, so requests made while opening never count in a test's expectations.
    void SetUp() override {
        Simulator::Get().Reset();
        Simulator::Get().RecordTrace(true);
        Simulator::Get().Activate();
        state_ = ChipState{};
        Simulator::Get().AddScanner(0, sim::Family::kRX410);
        ASSERT_EQ(channel_.Open(0x4E34, 0x5341), 1);
        Simulator::Get().ClearTrace();
    }
    // The channel closes while the simulated scanner still exists; only then is the simulator
    // reset.
    void TearDown() override {
        channel_.Close();
        state_ = ChipState{};
        Simulator::Get().Reset();
        Simulator::Get().RecordTrace(false);
    }

    // Control-out transfers since the trace was cleared, as (vendor request, payload).
    static std::vector<std::pair<std::uint16_t, Bytes>> Writes() {
        // Keeps the order of the trace and skips other kinds of entry, such as reads. A transfer
        // that failed by an armed fault is still listed, which the failure tests rely on.
        std::vector<std::pair<std::uint16_t, Bytes>> out;
        for (const auto& e : Simulator::Get().Trace()) {
            if (e.kind == Kind::kControlOut) out.emplace_back(e.value, e.data);
        }
        return out;
    }
    // The simulated scanner, not the driver's chip_. The pointer is dereferenced unchecked, so it
    // needs the scanner that SetUp adds at index 0.
    static sim::ScannerModel& chip() { return *Simulator::Get().Scanner(0); }
};

// The arguments are register, shift, bit count and value. The field is merged into the shadow byte
// and the whole byte is sent: 0x20 with bit 4 set gives 0x30.
TEST_F(RegisterTest, BitFieldWritesBuildOnTheShadow) {
    chip_.State().shadow[0x03] = 0x20;
    ASSERT_EQ(chip_.WriteBits(0x03, 4, 1, 1), 1);
    EXPECT_EQ(Writes(), (std::vector<std::pair<std::uint16_t, Bytes>>{{0x83, {0x03, 0x30}}}));

    // shift 6, count 4: only bits 6 and 7 exist in the field.
    chip_.State().shadow[0x10] = 0x3F;
    // The value 2 shifted by 6 is 0x80, and the low six bits 0x3F stay, giving 0xBF.
    ASSERT_EQ(chip_.WriteBits(0x10, 6, 4, 2), 1);
    EXPECT_EQ(chip_.Shadow(0x10), 0xBF);
    // A value wider than the field also sets the bits above it.
    chip_.State().shadow[0x11] = 0x00;
    // The value 3 is not masked to the one-bit field, so bit 1 is set as well.
    ASSERT_EQ(chip_.WriteBits(0x11, 0, 1, 3), 1);
    EXPECT_EQ(chip_.Shadow(0x11), 0x03);
}

TEST_F(RegisterTest, BankOneUsesRequest0x183) {
    // The bank travels in the request number, so the payload carries just the low address byte
    // 0x01.
    ASSERT_EQ(chip_.WriteRegister(0x101, 0x05), 1);
    EXPECT_EQ(Writes(), (std::vector<std::pair<std::uint16_t, Bytes>>{{0x183, {0x01, 0x05}}}));
}

TEST_F(RegisterTest, ListsArePacketisedPerBank) {
    std::vector<RegisterListEntry> bank0;
    // Forty entries make 80 payload bytes, two per register. A packet holds at most 32 pairs,
    // hence 64 bytes and then 16. The size passed to WriteRegisterList is in bytes, four per
    // entry.
    for (int i = 0; i < 40; ++i) bank0.push_back({static_cast<std::uint16_t>(0x40 + i), static_cast<std::uint8_t>(i), 0});
    ASSERT_EQ(chip_.WriteRegisterList(bank0.data(), static_cast<std::uint32_t>(bank0.size() * 4)), 1);
    auto w = Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].second.size(), 64u);
    EXPECT_EQ(w[1].second.size(), 16u);

    Simulator::Get().ClearTrace();
    std::vector<RegisterListEntry> mixed;
    // The banks alternate entry by entry, yet the writes are gathered into one packet of 20 pairs
    // per bank, bank 0 first. Order is therefore not kept between banks.
    for (int i = 0; i < 20; ++i) {
        mixed.push_back({static_cast<std::uint16_t>(0x40 + i), 1, 0});
        mixed.push_back({static_cast<std::uint16_t>(0x140 + i), 2, 0});
    }
    ASSERT_EQ(chip_.WriteRegisterList(mixed.data(), static_cast<std::uint32_t>(mixed.size() * 4)), 1);
    w = Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].first, 0x83);
    EXPECT_EQ(w[0].second.size(), 40u);
    EXPECT_EQ(w[1].first, 0x183);
    EXPECT_EQ(w[1].second.size(), 40u);
    // Entry 5 of the bank 1 half, read from the simulated chip to show that the value arrived
    // there and not just in the trace.
    EXPECT_EQ(chip().chip().Reg(0x145), 2);

    // Fewer than four bytes hold no entry and send nothing.
    Simulator::Get().ClearTrace();
    EXPECT_EQ(chip_.WriteRegisterList(mixed.data(), 3), 1);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(RegisterTest, MultiByteValuesAreBigEndian) {
    // The high byte goes to the lowest address, and each byte is paired with its own register
    // address in a single transfer.
    ASSERT_EQ(chip_.WriteRegister16(0x2C, 0x1234), 1);
    ASSERT_EQ(chip_.WriteRegister24(0x82, 0xABCDEF), 1);
    const auto w = Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].second, (Bytes{0x2C, 0x12, 0x2D, 0x34}));
    EXPECT_EQ(w[1].second, (Bytes{0x82, 0xAB, 0x83, 0xCD, 0x84, 0xEF}));

    std::uint16_t v16 = 0;
    ASSERT_EQ(chip_.ReadRegister16(0x2C, &v16), 1);
    EXPECT_EQ(v16, 0x1234);
    std::uint32_t v32 = 0;
    // Supplies the fourth byte, so that a 32-bit read from 0x82 joins AB, CD, EF and 01.
    ASSERT_EQ(chip_.WriteRegister(0x85, 0x01), 1);
    ASSERT_EQ(chip_.ReadRegister32(0x82, &v32), 1);
    EXPECT_EQ(v32, 0xABCDEF01u);
    // The last request carries the first register, 0x82, in the high byte of its index and asks
    // for five bytes, one more than the value needs. The four registers thus come in one transfer.
    const auto& last = Simulator::Get().Trace().back();
    EXPECT_EQ(last.value, 0x8E);
    EXPECT_EQ(last.index, 0x8222);
    EXPECT_EQ(last.length, 5u);
}

TEST_F(RegisterTest, ReadsFailOnAWrongMarkerAndLeaveTheOutputAlone) {
    // The number selects which request from now on is hit, here the next one. The fault is spent
    // after that, so the second read succeeds.
    Simulator::Get().Arm(sim::Fault{sim::FaultKind::kWrongMarker, 1});
    std::uint8_t value = 0x77;
    EXPECT_EQ(chip_.ReadRegister(0x31, &value), 0);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(chip_.ReadRegister(0x31, &value), 1);
}

// After a failed write the shadow can differ from the chip, and later bit-field writes build on
// the shadow's value.
TEST_F(RegisterTest, FailedWriteStillUpdatesTheShadow) {
    Simulator::Get().Arm(sim::Fault{sim::FaultKind::kFail, 1});
    EXPECT_EQ(chip_.WriteRegister(0x40, 0x12), 0);
    EXPECT_EQ(chip_.Shadow(0x40), 0x12);
}

// --- chip initialisation ----------------------------------------------------------------------------

TEST_F(RegisterTest, InitChipSendsTheDefaultTableAs32_32_32_17Pairs) {
    // The default table has 113 pairs: three full packets of 32 and a last one of 17, which is 34
    // bytes.
    ASSERT_EQ(chip_.InitChip(), 1);
    const auto w = Writes();
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[0].second.size(), 64u);
    EXPECT_EQ(w[1].second.size(), 64u);
    EXPECT_EQ(w[2].second.size(), 64u);
    EXPECT_EQ(w[3].second.size(), 34u);
    // 0x033 goes before 0x032; 0x035 is 0x5F.
    const Bytes& second = w[1].second;
    // Table entry 41 is pair 9 of the second packet. Addresses sit at the even bytes, so its
    // address is byte 18.
    EXPECT_EQ(second[2 * (41 - 32)], 0x33);
    EXPECT_EQ(second[2 * (42 - 32)], 0x32);
    EXPECT_EQ(w[3].second[2 * 16], 0xBE);

    // Then the twelve front-end pairs, each a list of 0x51, 0x5D, 0x5E.
    EXPECT_EQ(w[4].second, (Bytes{0x51, 0x01, 0x5D, 0x00, 0x5E, 0x79}));
    EXPECT_EQ(chip().chip().frontEnd[0x28], 0x4B);
    EXPECT_EQ(chip().chip().frontEnd[0x20], 0x80);
    // Clocks: system clock code 0x0A at index 0x10, memory clock at 0x13.
    EXPECT_EQ(chip().chip().systemClockCode, 0x0A);
    EXPECT_EQ(chip().chip().memoryClockCode, 0x0A);
    // The pixel period is 8 divided by the clock in MHz, so initialisation leaves the system clock
    // at 24 MHz.
    EXPECT_FLOAT_EQ(chip_.State().chip.pixelPeriod, 8.0f / 24.0f);
    EXPECT_EQ(chip_.Shadow(0x06) >> 5, 2);
    EXPECT_EQ(chip_.Shadow(0x0D), 2);
    EXPECT_EQ(chip_.Shadow(0x08) & 0x40, 0x40);
    EXPECT_EQ(chip_.State().shadingLayout.end, 36u);
    EXPECT_EQ(chip_.State().shadingLayout.channelAddress[0], 0x10014000u);
    EXPECT_EQ(chip_.State().shadingLayout.channelAddress[1], 0x1001A000u);
    EXPECT_EQ(chip_.State().shadingLayout.channelAddress[2], 0x10020000u);
}

TEST_F(RegisterTest, InitChipStopsAtTheFirstFailure) {
    // The second request fails. It still appears in the trace, so a count of two means nothing was
    // sent after it.
    Simulator::Get().Arm(sim::Fault{sim::FaultKind::kFail, 2});
    EXPECT_EQ(chip_.InitChip(), 0);
    EXPECT_EQ(Writes().size(), 2u);
}

TEST_F(RegisterTest, TimingVariantBPersistsIntoTheNextInit) {
    // The selection is kept in the chip state, so the InitChip below sends variant B's front-end
    // table in place of the default one.
    ASSERT_EQ(chip_.SelectFrontEndTimingB(), 1);
    EXPECT_EQ(chip_.Shadow(0x52), 10);
    EXPECT_EQ(chip_.Shadow(0x5A), 0x32);
    Simulator::Get().ClearTrace();
    ASSERT_EQ(chip_.InitChip(), 1);
    std::vector<std::uint8_t> frontEndRegs;
    for (const auto& [value, data] : Writes()) {
        // A front-end write is recognised by its six bytes starting with register 0x51; the byte
        // after that is the front-end index.
        if (data.size() == 6 && data[0] == 0x51) frontEndRegs.push_back(data[1]);
    }
    ASSERT_EQ(frontEndRegs.size(), 12u);
    EXPECT_NE(std::find(frontEndRegs.begin(), frontEndRegs.end(), 0x05), frontEndRegs.end());
    EXPECT_EQ(std::find(frontEndRegs.begin(), frontEndRegs.end(), 0x20), frontEndRegs.end());
    // Every mode set is now (0x01, 0x31), (0x02, 0x21), (0x03, 0xD3).
    EXPECT_EQ(chip_.State().frontEndModeSets[0][2].value, 0xD3);
    EXPECT_EQ(chip_.State().frontEndModeSets[2][1].value, 0x21);
}

TEST_F(RegisterTest, TimingVariantASendsTableNullPairAndModeSet2) {
    ASSERT_EQ(chip_.SelectFrontEndTimingA(), 1);
    std::vector<std::pair<std::uint8_t, std::uint16_t>> frontEnd;
    for (const auto& [value, data] : Writes()) {
        // The front-end value is split over two registers: the high byte follows 0x5D and the low
        // byte follows 0x5E.
        if (data.size() == 6 && data[0] == 0x51) frontEnd.emplace_back(data[1], (data[3] << 8) | data[5]);
    }
    // Twelve table pairs, the null pair at position 12, then three mode pairs at 13 to 15.
    ASSERT_EQ(frontEnd.size(), 12u + 1 + 3);
    EXPECT_EQ(frontEnd[4], (std::pair<std::uint8_t, std::uint16_t>{0x06, 0x02}));
    EXPECT_EQ(frontEnd[12], (std::pair<std::uint8_t, std::uint16_t>{0x00, 0x00}));
    EXPECT_EQ(frontEnd[15], (std::pair<std::uint8_t, std::uint16_t>{0x03, 0x82}));
}

TEST_F(RegisterTest, SystemClockAt48Mhz) {
    // The low five bits must survive the clock change: 0x09 with 3 placed at bit 5 gives 0x69.
    chip_.State().shadow[0x0B] = 0x09;
    ASSERT_EQ(chip_.SetSystemClock(48), 1);
    EXPECT_EQ(chip_.Shadow(0x0B), 0x69);
    EXPECT_EQ(chip().chip().systemClockCode, 0x0D);
    EXPECT_FLOAT_EQ(chip_.State().chip.pixelPeriod, 8.0f / 48.0f);
    // An unlisted frequency sends the register value OR 0x0B.
    ASSERT_EQ(chip_.SetSystemClock(33), 1);
    EXPECT_EQ(chip().chip().systemClockCode, (0x29 | 0x0B));
}

TEST_F(RegisterTest, DualShadingLayout) {
    ASSERT_EQ(chip_.SetShadingLayoutDual(), 1);
    // These registers hold the channel addresses as offsets from 0x10000000 in units of 0x2000: 18
    // x 0x2000 = 0x24000 for channel 1.
    EXPECT_EQ(chip_.Shadow(0xD0), 10);
    EXPECT_EQ(chip_.Shadow(0xD1), 18);
    EXPECT_EQ(chip_.Shadow(0xD2), 26);
    EXPECT_EQ(chip_.State().shadingLayout.end, 96u);
    EXPECT_EQ(chip_.State().shadingLayout.channelAddress[1], 0x10024000u);
    EXPECT_EQ(chip_.State().shadingLayout.channelAddress[2], 0x10034000u);
}

TEST_F(RegisterTest, GainsAndOffsetsUseTheLowBytes) {
    // 300 is 0x12C, so 0x2C is stored: values above 255 wrap and are not clamped.
    ASSERT_EQ(chip_.SetFrontEndGain(300, 200, 100), 1);
    EXPECT_EQ(chip().chip().frontEnd[0x28], 0x2C);
    EXPECT_EQ(chip().chip().frontEnd[0x29], 0xC8);
    EXPECT_EQ(chip().chip().frontEnd[0x2A], 0x64);
    ASSERT_EQ(chip_.SetFrontEndOffset(8, 9, 10), 1);
    EXPECT_EQ(chip().chip().frontEnd[0x22], 10);
}

TEST_F(RegisterTest, SoftResetWritesRegister0x0E) {
    ASSERT_EQ(chip_.SoftReset(), 1);
    EXPECT_EQ(Writes(), (std::vector<std::pair<std::uint16_t, Bytes>>{{0x83, {0x0E, 0xFF}}}));
    EXPECT_EQ(chip().chip().softResets, 1);
}

}  // namespace
}  // namespace n40
