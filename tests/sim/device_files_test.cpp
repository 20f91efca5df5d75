// The simulator's device files: names, device kinds, I/O control decoding, record validation,
// pending transfers, virtual time, trace and faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "support/sim_fixture.h"
#include "sim/wire.h"

namespace n40::test {
namespace {

using ::testing::ElementsAre;
using platform::IoBlock;
using platform::IoRecord;
using platform::IoStart;
using Kind = sim::TraceEntry::Kind;

// Drives the simulator's device files through the platform interface, partly with raw
// StartIoControl, Wait, Result and CancelIo calls and partly through the Wire helper. A test puts
// devices into numbered slots, opens one and issues requests. It then checks three things against
// each other: what the caller got back, what the trace recorded and how far the virtual clock
// moved. Raw transfers follow a fixed order: BeginIo on the record, start, wait or cancel, Result,
// then EndIo. Slots, trace, request count, clock and armed faults belong to the one simulator
// behind Sim(), so the order of requests within a test decides the trace indexes and times it
// expects.
class DeviceFilesTest : public SimFixture {
protected:
    // Takes the simulator's object directly instead of going through platform::Devices(); the last
    // test checks that the two are the same.
    platform::DeviceFiles& files() { return Sim().Files(); }
};

TEST_F(DeviceFilesTest, OpensOnlyCanonicalNamesOfOccupiedSlots) {
    AddScanner(0);
    AddScanner(127);
    struct Case {
        const char* name;
        bool opens;
    };
    // Slot 0 is occupied, so "00" and "0x" would open if the number were parsed loosely; they must
    // be refused for their spelling. "usbscan1" is spelled correctly and fails because its slot is
    // empty.
    const Case cases[] = {
        {"\\\\.\\usbscan0", true},   {"\\\\.\\usbscan127", true}, {"\\\\.\\usbscan1", false},
        {"\\\\.\\usbscan128", false}, {"\\\\.\\usbscan00", false}, {"\\\\.\\usbscan", false},
        {"\\\\.\\usbscan-1", false}, {"usbscan0", false},         {"\\\\.\\usbscan0x", false},
    };
    for (const Case& c : cases) {
        const platform::DeviceHandle h = files().Open(c.name);
        EXPECT_EQ(h != platform::kInvalidDevice, c.opens) << c.name;
        // Also reached with kInvalidDevice for the refused names, so Close has to accept that
        // value.
        files().Close(h);
    }
    EXPECT_EQ(files().Open(nullptr), platform::kInvalidDevice);
    // Every attempt is traced, with ok telling whether the device exists.
    EXPECT_EQ(FormatTrace(Trace(), TraceFilter::kAll)[0], "OPEN 0");
    EXPECT_EQ(FormatTrace(Trace(), TraceFilter::kAll)[1], "CLOSE 0");
    // Entries 2 and 3 are the open and close of slot 127, which puts the first refused open, that
    // of the empty slot 1, at index 4.
    EXPECT_EQ(FormatTrace(Trace(), TraceFilter::kAll)[4], "OPEN 1 FAIL");
    EXPECT_EQ(Sim().RequestCount(), 0u);  // opens and closes are no requests
}

TEST_F(DeviceFilesTest, IsOpenFollowsHandles) {
    AddScanner(3);
    Wire a, b;
    ASSERT_TRUE(a.Open(3));
    ASSERT_TRUE(b.Open(3));  // shared access, as the still-image driver allows
    EXPECT_TRUE(Sim().IsOpen(3));
    // Two handles share the slot, so closing the first must not mark it closed; it stays open
    // until the second goes too.
    a.Close();
    EXPECT_TRUE(Sim().IsOpen(3));
    b.Close();
    EXPECT_FALSE(Sim().IsOpen(3));
}

// Probe (request 0x8E index 0, one byte) and descriptor of each kind of device in the farm.
TEST_F(DeviceFilesTest, ProbeAndDescriptorPerDeviceKind) {
    AddScanner(0, sim::Family::kRX640);
    Sim().AddForeignDevice(1, 0x04B8, 0x0001, true);
    Sim().AddForeignDevice(2, 0x1234, 0x5678, false);
    // Has the scanner's own ids, but its descriptor request fails, so a caller can never learn
    // them. Opening it still works, which is why the loop below can assert Open for all four
    // slots.
    Sim().AddDeadDevice(3, sim::ScannerVendorId(), sim::kScannerProductId);
    struct Case {
        int index;
        bool probes;
        bool describes;
        std::uint16_t vid, pid;
        bool readsRegisters;
    };
    const Case cases[] = {
        {0, true, true, 0x4E34, 0x5341, true},
        {1, true, true, 0x04B8, 0x0001, false},
        {2, false, true, 0x1234, 0x5678, false},
        {3, false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Wire wire;
        ASSERT_TRUE(wire.Open(c.index));
        const auto probe = wire.Read(0x8E, 0, 1);
        ASSERT_EQ(probe.has_value(), c.probes);
        if (probe) {
            EXPECT_EQ((*probe)[0] & 0x08, 0x08);  // full-speed bus
        }

        platform::DeviceDescriptor d{};
        const Outcome o = wire.Control(platform::kIoctlGetDeviceDescriptor, &d, sizeof d, &d, sizeof d);
        ASSERT_EQ(o.ok, c.describes);
        if (o.ok) {
            // The descriptor is four 16-bit fields, 8 bytes in all, and the same struct serves as
            // input and output buffer.
            EXPECT_EQ(o.transferred, 8u);
            EXPECT_EQ(d.usVendorId, c.vid);
            EXPECT_EQ(d.usProductId, c.pid);
            EXPECT_EQ(d.usBcdDevice, 0x0100);
            EXPECT_EQ(d.usLanguageId, 0x0409);
        }
        // Answering the probe does not make a device a scanner: slot 1 passes the probe and still
        // fails a register read.
        EXPECT_EQ(wire.Register(0x00).has_value(), c.readsRegisters);
    }
}

// A register I/O control becomes exactly one vendor control transfer.
TEST_F(DeviceFilesTest, RegisterIoControlBecomesOneControlTransfer) {
    AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    // Drops the OPEN entry, so that t[0] below is the register write.
    Sim().ClearTrace();
    ASSERT_TRUE(wire.Write(0x83, 0, {0x03, 0x30}).ok);
    ASSERT_TRUE(wire.Read(0x8E, 0, 1));
    // The high byte of the index, 0x03, names the register, and the length is one register plus
    // the closing 0x55. The 0x30 that comes back is the value written two requests earlier.
    const auto answer = wire.Read(0x8E, 0x0322, 2);
    ASSERT_TRUE(answer);
    EXPECT_THAT(*answer, ElementsAre(0x30, 0x55));

    const auto& t = Trace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].kind, Kind::kControlOut);
    // In USB's request type byte, 0x40 is a vendor request from host to device; the reads below
    // have the direction bit set as well, giving 0xC0.
    EXPECT_EQ(t[0].requestType, 0x40);
    EXPECT_EQ(t[0].request, 0x04);
    EXPECT_EQ(t[0].value, 0x83);
    EXPECT_EQ(t[0].index, 0);
    EXPECT_EQ(t[0].length, 2u);
    EXPECT_THAT(t[0].data, ElementsAre(0x03, 0x30));
    EXPECT_EQ(t[1].kind, Kind::kControlIn);
    EXPECT_EQ(t[1].requestType, 0xC0);
    EXPECT_EQ(t[1].request, 0x0C);  // one byte
    EXPECT_THAT(t[1].data, ElementsAre(0x08));
    EXPECT_EQ(t[2].request, 0x04);
    EXPECT_THAT(t[2].data, ElementsAre(0x30, 0x55));
    EXPECT_EQ(t[2].transferred, 2u);
    EXPECT_THAT(RequestTrace(), ElementsAre(Out(0x83, 0, {0x03, 0x30}), In(0x8E, 0, 1), In(0x8E, 0x0322, 2)));
}

// Malformed register records are refused like a stalled transfer, and no buffer is overrun.
TEST_F(DeviceFilesTest, RefusesMalformedRecordsWithoutOverrun) {
    sim::ScannerModel& model = AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    // A well-formed payload that would put 0x77 into register 0x10. It goes with the bad-index
    // case, so a write carried out despite the refusal would show in the register check after the
    // loop.
    std::uint8_t data[2] = {0x10, 0x77};
    struct Case {
        const char* what;
        std::uint32_t code;
        IoBlock block;
        std::uint32_t inLength;
        bool nullIn;
        std::uint32_t outLength;
    };
    // The oversized numbers would look valid if cut to 16 bits: 0x1008E becomes 0x8E, 0x10002
    // becomes 2 and 0x10000 becomes index 0. They must be checked before any narrowing.
    const Case cases[] = {
        {"no record", platform::kIoctlReadRegisters, {0x8E, 2, nullptr, 0x0322}, sizeof(IoBlock), true, 8},
        {"short record", platform::kIoctlReadRegisters, {0x8E, 2, nullptr, 0x0322}, 12, false, 8},
        {"longer than the output", platform::kIoctlReadRegisters, {0x8E, 5, nullptr, 0x0322}, sizeof(IoBlock),
         false, 4},
        {"value beyond 16 bits", platform::kIoctlReadRegisters, {0x1008E, 2, nullptr, 0x0322}, sizeof(IoBlock),
         false, 8},
        {"length beyond 16 bits", platform::kIoctlReadRegisters, {0x8E, 0x10002, nullptr, 0x0322},
         sizeof(IoBlock), false, 8},
        {"write without data", platform::kIoctlWriteRegisters, {0x83, 2, nullptr, 0}, sizeof(IoBlock), false, 0},
        {"index beyond 16 bits", platform::kIoctlWriteRegisters, {0x83, 2, data, 0x10000}, sizeof(IoBlock), false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than the longest output length in the table (8), so at least four filler bytes
        // lie past the end the call is told about and would reveal an overrun.
        std::uint8_t out[12];
        std::memset(out, 0xEE, sizeof out);
        IoBlock block = c.block;
        IoRecord record;
        files().BeginIo(record);
        const IoStart start = files().StartIoControl(wire.handle(), c.code, c.nullIn ? nullptr : &block, c.inLength,
                                                     c.outLength ? out : nullptr, c.outLength, record);
        // The refusal does not show in the start value: the request counts as completed, and
        // Result then reports the failure. Presetting n to 99 proves that Result really stores the
        // zero.
        EXPECT_EQ(start, IoStart::kCompleted);
        std::uint32_t n = 99;
        EXPECT_FALSE(files().Result(wire.handle(), record, &n));
        EXPECT_EQ(n, 0u);
        files().EndIo(record);
        for (std::uint8_t b : out) EXPECT_EQ(b, 0xEE);
        EXPECT_FALSE(Trace().back().ok);
    }
    EXPECT_EQ(model.chip().Reg(0x10), 0);  // the write with the bad index did not happen

    // Requests the still-image driver itself refuses: nothing is in flight, nothing is traced.
    const std::size_t traced = Trace().size();
    IoRecord record;
    files().BeginIo(record);
    IoBlock block{0x8E, 1, nullptr, 0};
    std::uint8_t out = 0;
    // Unlike the cases above, these three return kFailed from the start call itself. Each has one
    // thing wrong: an unknown control code, a handle that was never opened, and a record without
    // BeginIo.
    EXPECT_EQ(files().StartIoControl(wire.handle(), 0x80002FFF, &block, sizeof block, &out, 1, record),
              IoStart::kFailed);
    EXPECT_EQ(files().StartIoControl(12345, platform::kIoctlReadRegisters, &block, sizeof block, &out, 1, record),
              IoStart::kFailed);
    files().EndIo(record);
    IoRecord notBegun;
    EXPECT_EQ(files().StartIoControl(wire.handle(), platform::kIoctlReadRegisters, &block, sizeof block, &out, 1,
                                     notBegun),
              IoStart::kFailed);
    EXPECT_EQ(Trace().size(), traced);
}

// Requests cost virtual time only, as on a high-speed USB 2.0 bus: 250 us per control transfer, and
// 250 us per bulk transfer plus 12.8 us per 512-byte packet of its data (whole microseconds).
TEST_F(DeviceFilesTest, RequestsAndSleepsCostVirtualTime) {
    AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    EXPECT_EQ(Sim().NowUs(), 0u);
    wire.Register(0x00);
    EXPECT_EQ(Sim().NowUs(), 250u);
    // Announces 100 bytes for address 0x10014000, both little-endian; the bulk OUT that follows
    // needs this announce.
    wire.Write(0x82, 1, {0x00, 0x40, 0x01, 0x10, 100, 0, 0, 0});
    wire.BulkWrite(std::vector<std::uint8_t>(100, 1));
    // The bulk transfer costs 250 + 12.8 us, cut to 262, which brings the clock to 762. The
    // stalled request adds another 250 and gives 1012.
    EXPECT_EQ(Sim().NowUs(), 250u + 250u + 262u);  // 100 bytes: one packet
    wire.Write(0x99, 0, {1, 2});  // a stall takes its time too
    EXPECT_EQ(Sim().NowUs(), 1012u);

    platform::Clock& clock = Sim().VirtualClock();
    clock.Sleep(10);
    // Sleep takes milliseconds: 10 ms add 10,000 us to 1012. The tick count is whole milliseconds,
    // so 11,012 us read as 11.
    EXPECT_EQ(Sim().NowUs(), 11012u);
    EXPECT_EQ(clock.TickCount(), 11u);
    Sim().AdvanceUs((std::uint64_t{1} << 32) * 1000);  // the tick count wraps at 2^32 ms
    EXPECT_EQ(clock.TickCount(), 11u);
    // Trace()[0] is the open, which cost no time; index 1 is the register read and index 2 the
    // announce that started once the read had taken its 250 us.
    EXPECT_EQ(Trace()[1].timeUs, 0u);     // the first request started at 0
    EXPECT_EQ(Trace()[2].timeUs, 250u);
}

TEST_F(DeviceFilesTest, FailFaultHitsExactlyTheKthRequest) {
    AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    // The 2 picks the second request after arming. The third one succeeds, so the fault fires once
    // and is then spent.
    Sim().Arm({sim::FaultKind::kFail, 2});
    EXPECT_TRUE(wire.Register(0x00));
    EXPECT_FALSE(wire.Register(0x00));
    EXPECT_TRUE(wire.Register(0x00));
    // The failed request counts too, and ClearTrace resets the count together with the trace.
    EXPECT_EQ(Sim().RequestCount(), 3u);
    Sim().ClearTrace();
    EXPECT_EQ(Sim().RequestCount(), 0u);
}

// A pending transfer outlives every time-out: the wait costs exactly the time-out in virtual time,
// and only cancelling completes it (as failed, the request never reached the chip).
TEST_F(DeviceFilesTest, PendingFaultTimesOutInVirtualTimeUntilCancelled) {
    sim::ScannerModel& model = AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    Sim().Arm({sim::FaultKind::kPending, 1});

    std::uint8_t data[2] = {0x20, 0x5A};
    IoBlock block{0x83, 2, data, 0};
    IoRecord record;
    files().BeginIo(record);
    ASSERT_EQ(files().StartIoControl(wire.handle(), platform::kIoctlWriteRegisters, &block, sizeof block, nullptr, 0,
                                     record),
              IoStart::kPending);
    const std::uint64_t before = Sim().NowUs();
    // The time-out is in milliseconds, so each of these waits moves the virtual clock by 6,000,000
    // us without any real delay.
    EXPECT_FALSE(files().Wait(record, 6000));
    EXPECT_EQ(Sim().NowUs() - before, 6'000'000u);
    EXPECT_FALSE(files().Wait(record, 6000));
    std::uint32_t n = 7;
    EXPECT_FALSE(files().Result(wire.handle(), record, &n));  // still in flight
    files().CancelIo(wire.handle(), record);
    // True from Wait means that the transfer is finished, not that it worked; Result still returns
    // false, now because of the cancel and no longer because it is in flight.
    EXPECT_TRUE(files().Wait(record, 6000));  // completed now: no more waiting
    EXPECT_FALSE(files().Result(wire.handle(), record, &n));
    files().EndIo(record);
    EXPECT_EQ(model.chip().Reg(0x20), 0);
    EXPECT_FALSE(Trace().back().ok);

    // The device stays usable.
    EXPECT_TRUE(wire.SetRegister(0x20, 0x5A));
    EXPECT_EQ(wire.Register(0x20), 0x5A);
}

TEST_F(DeviceFilesTest, ClosingAHandleCancelsItsPendingTransfer) {
    AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    Sim().Arm({sim::FaultKind::kPending, 1});
    std::uint8_t out[2];
    IoBlock block{0x8E, 2, out, 0x0022};
    IoRecord record;
    files().BeginIo(record);
    ASSERT_EQ(files().StartIoControl(wire.handle(), platform::kIoctlReadRegisters, &block, sizeof block, out, 2,
                                     record),
              IoStart::kPending);
    // Kept because Result is asked about this handle after the Wire has closed it.
    const platform::DeviceHandle h = wire.handle();
    wire.Close();
    // With a time-out of 0 the wait can succeed only if closing has already completed the
    // transfer.
    EXPECT_TRUE(files().Wait(record, 0));
    EXPECT_FALSE(files().Result(h, record, nullptr));
    files().EndIo(record);
}

TEST_F(DeviceFilesTest, WrongMarkerFaultSpoilsOnlyARegisterRead) {
    AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    Sim().Arm({sim::FaultKind::kWrongMarker, 1});
    const auto answer = wire.Read(0x8E, 0x0022, 3);
    ASSERT_TRUE(answer);  // the transfer itself succeeds
    // Three bytes are two registers and the marker, so the marker sits at index 2.
    EXPECT_NE((*answer)[2], 0x55);
    EXPECT_EQ(wire.Register(0x00), 0);  // the next read is clean again
}

TEST_F(DeviceFilesTest, VanishFailsThisAndEveryLaterRequestAndOpen) {
    AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    EXPECT_TRUE(wire.Register(0x00));
    // One request has already succeeded, so the 1 counts from the moment of arming: the very next
    // request makes the device vanish.
    Sim().Arm({sim::FaultKind::kVanish, 1});
    EXPECT_FALSE(wire.Register(0x00));
    EXPECT_FALSE(wire.Register(0x00));
    EXPECT_FALSE(wire.files().Flush(wire.handle()));
    Wire again;
    EXPECT_FALSE(again.Open(0));
    EXPECT_NE(Sim().Scanner(0), nullptr);  // the model stays for inspection
}

TEST_F(DeviceFilesTest, RemovedOrReplacedDeviceFailsOldHandles) {
    AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    // Unlike the vanish fault, removal takes the model out of the slot as well, so Scanner(0)
    // returns null until a new one is added.
    Sim().RemoveDevice(0);
    EXPECT_FALSE(wire.Register(0x00));
    EXPECT_EQ(Sim().Scanner(0), nullptr);
    AddScanner(0);  // plugged in again: the old handle still belongs to the old device
    EXPECT_FALSE(wire.Register(0x00));
    Wire fresh;
    ASSERT_TRUE(fresh.Open(0));
    EXPECT_TRUE(fresh.Register(0x00));
}

TEST_F(DeviceFilesTest, TraceRecordsEveryKindOfRequest) {
    AddScanner(2);
    {
        // The inner scope ends the Wire's life before the trace is compared, which is what
        // produces the final "CLOSE 2".
        Wire wire;
        ASSERT_TRUE(wire.Open(2));
        platform::DeviceDescriptor d{};
        wire.Control(platform::kIoctlGetDeviceDescriptor, &d, sizeof d, &d, sizeof d);
        wire.Write(0x82, 1, {0x00, 0x00, 0x00, 0x01, 4, 0, 0, 0});
        wire.BulkWrite({1, 2, 3, 4});
        std::vector<std::uint8_t> in(8);
        wire.BulkRead(&in);  // not announced: fails
    }
    EXPECT_THAT(FormatTrace(Trace(), TraceFilter::kAll),
                ElementsAre("OPEN 2", "DESCRIPTOR", Out(0x82, 1, {0x00, 0x00, 0x00, 0x01, 4, 0, 0, 0}),
                            "BULK OUT len 4", "BULK IN len 8 FAIL", "CLOSE 2"));
    EXPECT_EQ(Trace()[1].device, 2);
    EXPECT_THAT(Trace()[3].data, ElementsAre(1, 2, 3, 4));
    // The descriptor, the announce and the two bulk transfers, including the failed one; the open
    // and the close are left out.
    EXPECT_EQ(Sim().RequestCount(), 4u);
}

// One thread sleeps on the virtual clock while another issues requests; nothing is lost.
TEST_F(DeviceFilesTest, SafeToUseFromTwoThreads) {
    AddScanner(0);
    Wire wire;
    ASSERT_TRUE(wire.Open(0));
    std::thread sleeper([] {
        for (int i = 0; i < 1000; ++i) sim::Simulator::Get().VirtualClock().Sleep(1);
    });
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(wire.Register(0x00));
    sleeper.join();
    // The total does not depend on how the threads interleave: 1000 sleeps of 1000 us and 1000
    // requests of 250 us make 1,250,000 us. An update lost between the threads would leave it
    // short.
    EXPECT_EQ(Sim().NowUs(), 1000u * 1000u + 1000u * 250u);
    EXPECT_EQ(Sim().RequestCount(), 1000u);
}

TEST_F(DeviceFilesTest, ActivateInstallsTheSimulatorInThePlatformSeam) {
    EXPECT_TRUE(Sim().IsActive());
    EXPECT_EQ(&platform::Devices(), &Sim().Files());
    EXPECT_EQ(&platform::SystemClock(), &Sim().VirtualClock());
    Sim().Deactivate();
    EXPECT_FALSE(Sim().IsActive());
    EXPECT_NE(&platform::Devices(), &Sim().Files());
    EXPECT_NE(&platform::SystemClock(), &Sim().VirtualClock());
    // Leaves the simulator installed, as the test found it.
    Sim().Activate();
}

}  // namespace
}  // namespace n40::test
