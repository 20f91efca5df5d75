// The simulated chip behind the vendor requests: register banks, computed registers, mechanics
// hooks, soft reset, front-end latch, clock and reset requests, stalls, memory and image transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/fake_mechanics.h"
#include "support/sim_fixture.h"
#include "sim/wire.h"

namespace n40::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using platform::IoRecord;
using platform::IoStart;

class ChipTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        model_ = &AddScanner(0, sim::Family::kRX410);
        auto mechanics = std::make_unique<FakeMechanics>(&log_);
        mechanics_ = mechanics.get();
        model_->SetMechanics(std::move(mechanics));
        ASSERT_TRUE(wire_.Open(0));
    }
    // Announces a bulk transfer: request 0x82 with {address, count} little-endian.
    bool Announce(bool toChip, std::uint32_t address, std::uint32_t count) {
        std::vector<std::uint8_t> d;
        for (std::uint32_t v : {address, count}) {
            for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return wire_.Write(0x82, toChip ? 1 : 0, d).ok;
    }

    sim::ScannerModel* model_ = nullptr;
    FakeMechanics* mechanics_ = nullptr;
    FakeMechanicsLog log_;
    Wire wire_;
};

TEST_F(ChipTest, RegisterBanksAndMultiByteReads) {
    ASSERT_TRUE(wire_.Write(0x83, 0, {0x10, 0x12, 0x11, 0x34, 0x12, 0x56, 0x13, 0x78}).ok);
    ASSERT_TRUE(wire_.Write(0x183, 0, {0x10, 0xAB}).ok);
    EXPECT_EQ(model_->chip().Reg(0x010), 0x12);
    EXPECT_EQ(model_->chip().Reg(0x110), 0xAB);
    EXPECT_EQ(wire_.Register(0x110), 0xAB);
    // 2, 3 or 5 bytes: 1, 2 or 4 successive registers, first one most significant, then 0x55.
    EXPECT_THAT(*wire_.Read(0x8E, 0x1022, 3), ElementsAre(0x12, 0x34, 0x55));
    EXPECT_THAT(*wire_.Read(0x8E, 0x1022, 5), ElementsAre(0x12, 0x34, 0x56, 0x78, 0x55));
    EXPECT_THAT(*wire_.Read(0x18E, 0x1022, 2), ElementsAre(0xAB, 0x55));
}

// The status register and the words-available counter come from the mechanics, not from what the
// host wrote there; only the mechanics' own status bits show.
TEST_F(ChipTest, StatusAndWordsAvailableAreComputed) {
    ASSERT_TRUE(wire_.SetRegister(0x101, 0xFF));
    mechanics_->status = 0xFF;
    mechanics_->words = 0x12345678;
    EXPECT_EQ(wire_.Register(0x101), 0x59);  // bits 0, 3, 4, 6
    mechanics_->status = 0x09;
    EXPECT_EQ(wire_.Register(0x101), 0x09);
    EXPECT_THAT(*wire_.Read(0x18E, 0x0222, 5), ElementsAre(0x12, 0x34, 0x56, 0x78, 0x55));
    EXPECT_THAT(*wire_.Read(0x18E, 0x0422, 3), ElementsAre(0x56, 0x78, 0x55));
}

TEST_F(ChipTest, WithoutMechanicsNoPaperAndAnEmptyBuffer) {
    model_->SetMechanics(nullptr);
    EXPECT_EQ(wire_.Register(0x101), 0x48);  // bit 3 no paper, bit 6 buffer empty
    EXPECT_THAT(*wire_.Read(0x18E, 0x0222, 5), ElementsAre(0, 0, 0, 0, 0x55));
}

// The mechanics follow the virtual clock: advanced at the start of every request, told of every
// register write in packet order with the time of its request.
TEST_F(ChipTest, MechanicsHooksSeeEveryRequestAndWrite) {
    log_ = {};
    const std::uint64_t t0 = Sim().NowUs();
    ASSERT_TRUE(wire_.Write(0x83, 0, {0x40, 1, 0x41, 2}).ok);
    ASSERT_TRUE(wire_.Register(0x40));
    ASSERT_EQ(log_.writes.size(), 2u);
    EXPECT_EQ(log_.writes[0].reg, 0x40);
    EXPECT_EQ(log_.writes[1].reg, 0x41);
    EXPECT_EQ(log_.writes[1].value, 2);
    EXPECT_EQ(log_.writes[0].timeUs, t0);
    EXPECT_THAT(log_.advances, ElementsAre(t0, t0 + 250));
}

TEST_F(ChipTest, SoftResetClearsRegistersKeepsMemoryAndFrontEnd) {
    ASSERT_TRUE(wire_.Write(0x83, 0, {0x51, 0x01, 0x5D, 0x00, 0x5E, 0x79, 0x20, 0x33}).ok);
    model_->chip().memory.Write(0x01000000, std::vector<std::uint8_t>{9}.data(), 1);
    // The reset and a write after it in the same packet.
    ASSERT_TRUE(wire_.Write(0x83, 0, {0x0E, 0xFF, 0x21, 0x44}).ok);
    EXPECT_EQ(model_->chip().softResets, 1);
    EXPECT_EQ(log_.softResets, 1);
    EXPECT_EQ(model_->chip().Reg(0x20), 0);
    EXPECT_EQ(model_->chip().Reg(0x51), 0);
    EXPECT_EQ(model_->chip().Reg(0x0E), 0);
    EXPECT_EQ(model_->chip().Reg(0x21), 0x44);
    EXPECT_EQ(model_->chip().frontEnd[1], 0x79);
    EXPECT_EQ(model_->chip().memory.Read(0x01000000), 9);
    // Other values in 0x0E are plain writes.
    ASSERT_TRUE(wire_.SetRegister(0x0E, 0x01));
    EXPECT_EQ(model_->chip().softResets, 1);
}

// Writing 0x5E latches (0x5D << 8) | 0x5E into the front-end register that 0x51 names (6 bits).
TEST_F(ChipTest, FrontEndLatchesOnTheLowByte) {
    ASSERT_TRUE(wire_.Write(0x83, 0, {0x51, 0x68, 0x5D, 0x01, 0x5E, 0x2C}).ok);
    EXPECT_EQ(model_->chip().frontEnd[0x28], 0x012C);
    ASSERT_TRUE(wire_.SetRegister(0x5D, 0x02));  // the high byte alone latches nothing
    EXPECT_EQ(model_->chip().frontEnd[0x28], 0x012C);
    ASSERT_TRUE(wire_.SetRegister(0x5E, 0x00));
    EXPECT_EQ(model_->chip().frontEnd[0x28], 0x0200);
}

TEST_F(ChipTest, ClockAndResetRequests) {
    ASSERT_TRUE(wire_.Write(0x8C, 0x10, {0x0A}).ok);
    ASSERT_TRUE(wire_.Write(0x8C, 0x13, {0x0D}).ok);
    ASSERT_TRUE(wire_.Write(0x8D, 0, {0x01}).ok);
    EXPECT_EQ(model_->chip().systemClockCode, 0x0A);
    EXPECT_EQ(model_->chip().memoryClockCode, 0x0D);
    EXPECT_EQ(model_->chip().resetRequests, 1);
}

// Anything the chip does not know stalls, and changes nothing.
TEST_F(ChipTest, UnknownOrMalformedRequestsStall) {
    struct Case {
        const char* what;
        bool write;
        std::uint16_t value, index;
        std::vector<std::uint8_t> data;  // write: payload; read: its size is the length
    };
    const std::vector<Case> cases = {
        {"odd register payload", true, 0x83, 0, {0x10, 1, 0x11}},
        {"register payload over 64", true, 0x83, 0, std::vector<std::uint8_t>(66, 0x10)},
        {"bank-1 write with an index", true, 0x183, 1, {0x10, 1}},
        {"unknown write", true, 0x99, 0, {0x10, 1}},
        {"clock index", true, 0x8C, 0x11, {0x0A}},
        {"clock length", true, 0x8C, 0x10, {0x0A, 0x0B}},
        {"reset byte", true, 0x8D, 0, {0x02}},
        {"reset index", true, 0x8D, 1, {0x01}},
        {"announce length", true, 0x82, 1, {0, 0, 0, 0x10, 4, 0, 0}},
        {"announce direction", true, 0x82, 2, {0, 0, 0, 0x10, 4, 0, 0, 0}},
        {"read from memory", true, 0x82, 0, {0, 0, 0, 0x01, 4, 0, 0, 0}},
        {"register read length", false, 0x8E, 0x1022, std::vector<std::uint8_t>(4)},
        {"register read tag", false, 0x8E, 0x1021, std::vector<std::uint8_t>(2)},
        {"bank-1 probe", false, 0x18E, 0, std::vector<std::uint8_t>(1)},
        {"unknown read", false, 0x8F, 0x1022, std::vector<std::uint8_t>(2)},
        {"flash is not on this board yet", false, 0x8A, 0, std::vector<std::uint8_t>(4)},
    };
    const sim::ChipState before = model_->chip();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.write) {
            EXPECT_FALSE(wire_.Write(c.value, c.index, c.data).ok);
        } else {
            EXPECT_FALSE(wire_.Read(c.value, c.index, static_cast<std::uint16_t>(c.data.size())));
        }
        EXPECT_FALSE(Trace().back().ok);
    }
    EXPECT_EQ(model_->chip().regs, before.regs);
    EXPECT_EQ(model_->chip().systemClockCode, 0);
    EXPECT_EQ(model_->chip().resetRequests, 0);
    EXPECT_EQ(model_->StallLog().size(), cases.size());
    EXPECT_FALSE(model_->PendingAnnounce().active);
}

// An announced bulk OUT lands in chip memory; more than announced, or nothing announced, stalls.
TEST_F(ChipTest, AnnouncedBulkOutWritesChipMemory) {
    EXPECT_FALSE(wire_.BulkWrite({1, 2}).ok);  // not announced
    ASSERT_TRUE(Announce(true, 0x10014000, 6));
    EXPECT_TRUE(wire_.BulkWrite({0x11, 0x22, 0x33, 0x44}).ok);
    EXPECT_FALSE(wire_.BulkWrite({0x55, 0x66, 0x77}).ok);  // two bytes are due, not three
    EXPECT_TRUE(wire_.BulkWrite({0x55, 0x66}).ok);
    EXPECT_FALSE(wire_.BulkWrite({0x77}).ok);  // the announce is used up
    EXPECT_EQ(model_->chip().memory.Word(0x10014000), 0x2211);
    EXPECT_EQ(model_->chip().memory.Word(0x10014004), 0x6655);
    EXPECT_EQ(model_->chip().memory.Read(0x10014006), 0);

    // A bulk IN needs a chip-to-host announce.
    ASSERT_TRUE(Announce(true, 0x10000000, 4));
    std::vector<std::uint8_t> in(4);
    EXPECT_FALSE(wire_.BulkRead(&in).ok);
}

TEST_F(ChipTest, ChipMemoryWritesAcrossPagesAndTheAddressEnd) {
    sim::ChipMemory memory;
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    memory.Write(0x10000FFE, data.data(), data.size());
    EXPECT_EQ(memory.Read(0x10000FFE), data[0]);
    EXPECT_EQ(memory.Read(0x10001000), data[2]);
    EXPECT_EQ(memory.Read(0x10000FFE + 4999), data[4999]);
    memory.Write(0xFFFFFFFF, data.data(), 2);
    EXPECT_EQ(memory.Read(0xFFFFFFFF), data[0]);
    EXPECT_EQ(memory.Read(0), data[1]);
}

TEST_F(ChipTest, BulkInTakesReadyImageDataAtOnce) {
    mechanics_->Schedule(0, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(Announce(false, 0x10000000, 4));
    std::vector<std::uint8_t> in(8);
    EXPECT_FALSE(wire_.BulkRead(&in).ok);  // more than announced
    in.resize(4);
    const Outcome o = wire_.BulkRead(&in);
    EXPECT_EQ(o.start, IoStart::kCompleted);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.transferred, 4u);
    EXPECT_THAT(in, ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(Trace().back().data, ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(Trace().back().transferred, 4u);
}

// A bulk IN for lines still being scanned stays pending; the wait follows the virtual clock to the
// moment the mechanics have them, not to the end of the time-out.
TEST_F(ChipTest, BulkInWaitsOnTheVirtualClockForLinesToCome) {
    const std::uint64_t ready = Sim().NowUs() + 2'000'000;
    mechanics_->Schedule(0, {1, 2});
    mechanics_->Schedule(ready, {3, 4, 5, 6});
    ASSERT_TRUE(Announce(false, 0x10000000, 6));
    std::vector<std::uint8_t> in(6, 0);
    IoRecord record;
    platform::DeviceFiles& files = Sim().Files();
    files.BeginIo(record);
    ASSERT_EQ(files.StartRead(wire_.handle(), in.data(), 6, record), IoStart::kPending);
    EXPECT_TRUE(files.Wait(record, 6000));
    // The six bytes are one 512-byte packet on the bus, charged (12 us) with the first two: the rest
    // costs nothing more once the lines came.
    EXPECT_EQ(Sim().NowUs(), ready);
    std::uint32_t n = 0;
    EXPECT_TRUE(files.Result(wire_.handle(), record, &n));
    EXPECT_EQ(n, 6u);
    files.EndIo(record);
    EXPECT_THAT(in, ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_TRUE(Trace().back().ok);
}

TEST_F(ChipTest, BulkInForLinesThatNeverComeTimesOutAndCancels) {
    mechanics_->Schedule(0, {1, 2});
    mechanics_->Schedule(Sim().NowUs() + 7'000'000, {3, 4});  // too late for one 6-second wait
    ASSERT_TRUE(Announce(false, 0x10000000, 8));
    std::vector<std::uint8_t> in(8, 0);
    const std::uint64_t start = Sim().NowUs();
    const Outcome o = wire_.BulkRead(&in);
    EXPECT_EQ(o.start, IoStart::kPending);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.transferred, 2u);  // what had arrived before the cancel
    EXPECT_EQ(Sim().NowUs(), start + 250 + 12 + 6'000'000);  // the request, one packet, the time-out
    EXPECT_FALSE(Trace().back().ok);
}

// The fault forces the count at once: ready image data first, zeros where none was ready.
TEST_F(ChipTest, ShortReadFaultDeliversFewerBytesAndSucceeds) {
    mechanics_->Schedule(0, std::vector<std::uint8_t>(6, 0xAB));
    ASSERT_TRUE(Announce(false, 0x10000000, 64));
    Sim().Arm({sim::FaultKind::kShortRead, 1, 10});
    std::vector<std::uint8_t> in(64, 0xEE);
    const Outcome o = wire_.BulkRead(&in);
    EXPECT_EQ(o.start, IoStart::kCompleted);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.transferred, 10u);
    EXPECT_EQ(in[5], 0xAB);
    EXPECT_EQ(in[6], 0x00);
    EXPECT_EQ(in[9], 0x00);
    EXPECT_EQ(in[10], 0xEE);
}

TEST_F(ChipTest, BulkInTraceKeepsOnlyTheLimit) {
    Sim().SetTraceBulkInLimit(3);
    mechanics_->Schedule(0, {1, 2, 3, 4, 5});
    ASSERT_TRUE(Announce(false, 0x10000000, 5));
    std::vector<std::uint8_t> in(5);
    ASSERT_TRUE(wire_.BulkRead(&in).ok);
    EXPECT_THAT(Trace().back().data, ElementsAre(1, 2, 3));
    EXPECT_EQ(Trace().back().transferred, 5u);
}

// A port data register reads back the output latch where the direction bit is 1 and the board's
// input pins where it is 0.
TEST_F(ChipTest, PortsMixOutputLatchAndInputPins) {
    EXPECT_EQ(wire_.Register(0x31), 0x07);  // all inputs, nothing pressed
    ASSERT_TRUE(wire_.Write(0x83, 0, {0x31, 0xF0, 0x34, 0xF0}).ok);
    EXPECT_EQ(wire_.Register(0x31), 0xF7);
    model_->SetInputPins(0x31, 0x05);  // a button pulls its pin low
    EXPECT_EQ(wire_.Register(0x31), 0xF5);
    EXPECT_EQ(model_->chip().Reg(0x31), 0xF0);
    ASSERT_TRUE(wire_.Write(0x83, 0, {0x33, 0x0F, 0x36, 0x03}).ok);
    EXPECT_EQ(wire_.Register(0x33), 0x03);  // port 0x33 inputs are all low on this board
}

}  // namespace
}  // namespace n40::test
