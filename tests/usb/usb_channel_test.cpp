// The USB channel against the simulated device farm: device search, vendor requests, bulk transfers,
// time-outs.
#include <gtest/gtest.h>

#include "sim/scanner_model.h"
#include "sim/sim.h"
#include "usb/usb_channel.h"
#include "usb/usb_device.h"

namespace n40 {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Family;
using sim::Simulator;
using Kind = sim::TraceEntry::Kind;

// The simulated scanners answer to this vendor and product pair. Tests that need a mismatch pass
// other numbers or attach a device that has them.
constexpr std::uint16_t kVid = 0x4E34;
constexpr std::uint16_t kPid = 0x5341;

// The simulator is a single object shared by the whole process, so each test resets it before and
// after. The channel is a member, and GoogleTest builds a new fixture per test, so every test
// begins with a channel that was never opened.
class UsbChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim().Reset();
        sim().RecordTrace(true);
        sim().Activate();
    }
    void TearDown() override {
        // Closing comes before the reset so that a handle the test left open is given back while
        // its device is still attached.
        channel_.Close();
        sim().Reset();
        sim().RecordTrace(false);
    }
    static Simulator& sim() { return Simulator::Get(); }

    // Filters the trace by kind and keeps its order, so the n-th result is the n-th event of that
    // kind. The entries are copies and stay valid when the trace is cleared.
    std::vector<sim::TraceEntry> Entries(Kind kind) const {
        std::vector<sim::TraceEntry> out;
        for (const auto& e : Simulator::Get().Trace()) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }

    UsbChannel channel_;
};

TEST_F(UsbChannelTest, TriesAll128NamesWhenNoScannerIsAttached) {
    EXPECT_EQ(channel_.Open(kVid, kPid), 0);
    const auto opens = Entries(Kind::kOpen);
    // Fatal on purpose: the loop below indexes up to 127 and would read past the end of a shorter
    // list.
    ASSERT_EQ(opens.size(), 128u);
    for (int n = 0; n < 128; ++n) {
        EXPECT_EQ(opens[n].device, n);
        EXPECT_FALSE(opens[n].ok);
    }
    EXPECT_EQ(channel_.Device(), platform::kInvalidDevice);
}

TEST_F(UsbChannelTest, SkipsAForeignDeviceForTheScannerBehindIt) {
    sim().AddForeignDevice(0, 0x04B8, 0x0110);
    sim().AddScanner(1, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);

    // Device 0: opened, probed, descriptor read, closed. Device 1: the same, and kept.
    std::vector<std::pair<Kind, int>> seen;
    // The sequence is compared as a whole, so an additional transfer, a missing close or a
    // different order fails the test.
    for (const auto& e : sim().Trace()) seen.emplace_back(e.kind, e.device);
    const std::vector<std::pair<Kind, int>> expected = {
        {Kind::kOpen, 0}, {Kind::kControlIn, 0}, {Kind::kDescriptor, 0}, {Kind::kClose, 0},
        {Kind::kOpen, 1}, {Kind::kControlIn, 1}, {Kind::kDescriptor, 1},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(sim().IsOpen(1));
    EXPECT_FALSE(sim().IsOpen(0));

    // Entries 0 to 3 belong to device 0 and entry 4 opens device 1, so entry 5 is device 1's
    // probe. Request type 0xC0 is a vendor request that reads from the device.
    const auto probe = sim().Trace()[5];
    EXPECT_EQ(probe.requestType, 0xC0);
    EXPECT_EQ(probe.request, 0x0C);  // one byte
    EXPECT_EQ(probe.value, 0x8E);
    EXPECT_EQ(probe.index, 0);
    EXPECT_EQ(probe.length, 1u);
}

TEST_F(UsbChannelTest, SkipsADeviceWhoseProbeFailsEvenWithMatchingIds) {
    // The IDs match here, so only the failed probe can rule this device out, and it must do so
    // before a descriptor is read. Number 1 stays empty, so the search also has to pass a gap.
    sim().AddDeadDevice(0, kVid, kPid);
    sim().AddScanner(2, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    EXPECT_FALSE(sim().IsOpen(0));
    EXPECT_TRUE(sim().IsOpen(2));
    for (const auto& e : sim().Trace()) {
        if (e.device == 0) {
            EXPECT_NE(e.kind, Kind::kDescriptor);
        }
    }
}

TEST_F(UsbChannelTest, OpeningTwiceClosesTheFirstHandleBeforeSearching) {
    sim().AddScanner(0, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    // With the first search removed from the trace, its front entry is the first thing the second
    // Open does.
    sim().ClearTrace();
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    ASSERT_FALSE(sim().Trace().empty());
    EXPECT_EQ(sim().Trace().front().kind, Kind::kClose);
    EXPECT_EQ(sim().Trace().front().device, 0);
    EXPECT_TRUE(sim().IsOpen(0));
}

TEST_F(UsbChannelTest, ClosingAClosedChannelIsHarmless) {
    EXPECT_EQ(channel_.Close(), 1);
    EXPECT_EQ(channel_.Close(), 1);
    EXPECT_TRUE(sim().Trace().empty());
}

TEST_F(UsbChannelTest, VendorRequestsBecomeControlTransfers) {
    sim().AddScanner(0, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    sim().ClearTrace();

    const std::uint8_t pairs[4] = {0x03, 0x30, 0x05, 0x01};
    ASSERT_EQ(channel_.WriteRegisters(0x83, 0, 4, pairs), 1);
    std::uint8_t answer[2] = {0, 0};
    // The index carries 0x03 in its high byte, giving 0x0322, and the first answer byte is the
    // 0x30 sent along with 0x03 above.
    ASSERT_EQ(channel_.ReadRegisters(0x8E, (0x03 << 8) | 0x22, 2, answer), 1);
    EXPECT_EQ(answer[0], 0x30);
    EXPECT_EQ(answer[1], 0x55);

    const auto& t = sim().Trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].kind, Kind::kControlOut);
    EXPECT_EQ(t[0].requestType, 0x40);
    EXPECT_EQ(t[0].request, 0x04);
    EXPECT_EQ(t[0].value, 0x83);
    EXPECT_EQ(t[0].data, std::vector<std::uint8_t>(pairs, pairs + 4));
    EXPECT_EQ(t[1].kind, Kind::kControlIn);
    EXPECT_EQ(t[1].index, 0x0322);
    EXPECT_EQ(t[1].length, 2u);
}

TEST_F(UsbChannelTest, MemoryTransfersAnnounceThenMoveInBulk) {
    sim().AddScanner(0, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    sim().ClearTrace();
    const std::uint8_t table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(channel_.WriteMemory(0x10004000, table, sizeof table), 1);

    const auto& t = sim().Trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].value, 0x82);
    EXPECT_EQ(t[0].index, 1);
    // Address and length travel as 32-bit values, low byte first: 0x10004000 becomes 00 40 00 10
    // and the length 8 becomes 08 00 00 00.
    EXPECT_EQ(t[0].data, (std::vector<std::uint8_t>{0x00, 0x40, 0x00, 0x10, 8, 0, 0, 0}));
    EXPECT_EQ(t[1].kind, Kind::kBulkOut);
    EXPECT_EQ(t[1].length, 8u);
    // Memory words are low byte first too, so the table's leading bytes 1 and 2 read back as
    // 0x0201.
    EXPECT_EQ(sim().Scanner(0)->chip().memory.Word(0x10004000), 0x0201);
}

TEST_F(UsbChannelTest, ResetRequestFlushesAndSendsOneByte) {
    sim().AddScanner(0, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    sim().ClearTrace();
    ASSERT_EQ(channel_.SendResetRequest(1), 1);
    const auto& t = sim().Trace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].value, 0x8D);
    EXPECT_EQ(t[0].data, std::vector<std::uint8_t>{0x01});
    EXPECT_EQ(sim().Scanner(0)->chip().resetRequests, 1);
}

TEST_F(UsbChannelTest, ShortBulkReadStillReportsSuccess) {
    sim().AddScanner(0, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    // The 2 counts transfers from this point and the 10 is the number of bytes delivered, so the
    // announce passes and the bulk read stops short.
    sim().Arm(Fault{FaultKind::kShortRead, 2, 10});  // the bulk read after the announce
    std::vector<std::uint8_t> buffer(100, 0xEE);
    // A start value that cannot be mistaken for a result proves that the call stores the count.
    // The return value is 1 even for 10 of 100 bytes, so callers must check the count to notice a
    // short read.
    std::uint32_t got = 12345;
    EXPECT_EQ(channel_.ReadImageDataCounted(buffer.data(), 100, &got), 1);
    EXPECT_EQ(got, 10u);
}

TEST_F(UsbChannelTest, PendingTransferFailsAfter6000VirtualMsAndTheHandleStaysOpen) {
    sim().AddScanner(0, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    const std::uint64_t before = sim().NowUs();
    sim().Arm(Fault{FaultKind::kPending, 1});
    std::uint8_t answer[2] = {0xAA, 0xAA};
    EXPECT_EQ(channel_.ReadRegisters(0x8E, 0x0322, 2, answer), 0);
    // The simulator's clock counts microseconds, hence the factor 1000. The upper bound allows 100
    // ms on top of the 6000 ms wait.
    EXPECT_GE(sim().NowUs() - before, 6000u * 1000u);
    EXPECT_LT(sim().NowUs() - before, 6100u * 1000u);
    EXPECT_NE(channel_.Device(), platform::kInvalidDevice);
    EXPECT_TRUE(sim().IsOpen(0));
    // The cancelled transfer never touches the buffer afterwards, and the channel still works.
    EXPECT_EQ(answer[0], 0xAA);
    EXPECT_EQ(channel_.ReadRegisters(0x8E, 0x0322, 2, answer), 1);
}

TEST_F(UsbChannelTest, UnknownRequestFailsAsAStall) {
    sim().AddScanner(0, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    const std::uint8_t data[1] = {0};
    EXPECT_EQ(channel_.WriteRegisters(0x99, 0, 1, data), 0);
    ASSERT_FALSE(sim().Trace().empty());
    // The failed entry in the trace shows that the request reached the simulated device and was
    // refused there, not stopped inside the channel.
    EXPECT_FALSE(sim().Trace().back().ok);
}

TEST_F(UsbChannelTest, TransfersOnAClosedChannelFail) {
    std::uint8_t data[2] = {};
    EXPECT_EQ(channel_.ReadRegisters(0x8E, 0x0322, 2, data), 0);
    EXPECT_EQ(channel_.BulkRead(data, 2), 0);
}

TEST_F(UsbChannelTest, VanishedDeviceFailsEveryTransfer) {
    sim().AddScanner(0, Family::kRX410);
    ASSERT_EQ(channel_.Open(kVid, kPid), 1);
    // Unlike the pending fault, which spoils one transfer, this one lasts: the second read fails
    // as well, and a new search finds no scanner.
    sim().Arm(Fault{FaultKind::kVanish, 1});
    std::uint8_t data[2] = {};
    EXPECT_EQ(channel_.ReadRegisters(0x8E, 0x0322, 2, data), 0);
    EXPECT_EQ(channel_.ReadRegisters(0x8E, 0x0322, 2, data), 0);
    EXPECT_EQ(channel_.Open(kVid, kPid), 0);
}

// --- the device object ------------------------------------------------------------------------------

TEST_F(UsbChannelTest, DeviceObjectOpensOnConstructionAndClosesOnDestruction) {
    sim().AddScanner(0, Family::kRX410);
    {
        // The inner block ends the object's life early, so the effect of its destructor can be
        // checked while the channel still exists.
        CUsbDevice device(channel_, kVid, kPid, -1);
        EXPECT_EQ(device.IsOpen(), 1);
        EXPECT_TRUE(sim().IsOpen(0));
        // Marking it absent does not close the channel.
        device.SetOpen(0);
        EXPECT_EQ(device.IsOpen(), 0);
        EXPECT_TRUE(sim().IsOpen(0));
    }
    // The destructor closed the channel although SetOpen(0) had already marked the device absent,
    // so that mark does not decide whether the close happens.
    EXPECT_FALSE(sim().IsOpen(0));
    EXPECT_EQ(channel_.Device(), platform::kInvalidDevice);
}

TEST_F(UsbChannelTest, DeviceObjectWithUnknownProductStaysClosed) {
    sim().AddScanner(0, Family::kRX410);
    // The vendor matches and only the product differs, so both must agree. The constructor reports
    // the failure through IsOpen alone.
    CUsbDevice device(channel_, kVid, 0x1234, -1);
    EXPECT_EQ(device.IsOpen(), 0);
    EXPECT_EQ(channel_.Device(), platform::kInvalidDevice);
    // Without a device the two operations answer differently, -1 here and 0 below, so callers
    // cannot use one test for both.
    EXPECT_EQ(device.Operation8(), -1);
    EXPECT_EQ(device.Operation11(), 0);
}

}  // namespace
}  // namespace n40
