// The device list and the device pin, as a host uses them to let its user choose among several
// connected scanners.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/driver_fixture.h"

namespace n40 {
namespace {

using Kind = sim::TraceEntry::Kind;

class DeviceListTest : public test::DriverFixture {
protected:
    static std::vector<ScannerInfo> List() {
        const int count = IO_ListScanners(nullptr, 0);
        EXPECT_GE(count, 0);
        std::vector<ScannerInfo> list(static_cast<std::size_t>(count < 0 ? 0 : count));
        EXPECT_EQ(IO_ListScanners(list.data(), count), count);
        return list;
    }
    // The device indexes the simulator saw opened since the trace was cleared.
    static std::vector<int> Opened() {
        std::vector<int> opened;
        for (const sim::TraceEntry& e : Trace()) {
            if (e.kind == Kind::kOpen && e.ok) opened.push_back(e.device);
        }
        return opened;
    }
};

TEST_F(DeviceListTest, ListsTheProductLinesDevicesWithTheirInformationBlocksAndSkipsOthers) {
    std::string error;
    ASSERT_TRUE(Sim().Configure("foreign@0;rx640@1;norvex40@3;rx410@5", &error)) << error;
    Sim().Scanner(3)->SetSerial("NV40-000123");
    // A factory that wrote a control character and a text of the longest length.
    const std::string longText(46, 'x');
    Sim().Scanner(5)->WriteInfoBlock({0x4E34, 0x5341, "Van\x01tro", longText, "S\xff" "5"});

    const std::vector<ScannerInfo> list = List();
    ASSERT_EQ(list.size(), 3u);
    struct Expected {
        int index;
        const char* manufacturer;
        const char* model;
        const char* family;
        const char* serial;
    };
    const Expected expected[] = {
        {1, "Vantro", "RX640", "RX640", "SIM0000001"},
        {3, "Vantro", "Norvex40", "Norvex40", "NV40-000123"},
        {5, "Van?tro", longText.c_str(), "", "S?5"},
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].index);
        const ScannerInfo& s = list[i];
        EXPECT_EQ(s.index, expected[i].index);
        EXPECT_EQ(s.state, N40_SCANNER_READY);
        EXPECT_EQ(s.vendorId, 0x4E34);
        EXPECT_EQ(s.productId, 0x5341);
        EXPECT_EQ(s.bus, 0);  // the simulated devices are on no real bus
        EXPECT_STREQ(s.manufacturer, expected[i].manufacturer);
        EXPECT_STREQ(s.model, expected[i].model);
        EXPECT_STREQ(s.family, expected[i].family);
        EXPECT_STREQ(s.serial, expected[i].serial);
    }
    // Every device was closed again; the foreign one saw the probe and the descriptor request only.
    for (int index : {0, 1, 3, 5}) EXPECT_FALSE(Sim().IsOpen(index)) << index;
    Sim().ClearTrace();
    EXPECT_EQ(IO_ListScanners(nullptr, 0), 3);
    int foreignRequests = 0;
    for (const sim::TraceEntry& e : Trace()) {
        if (e.device == 0 && e.kind != Kind::kOpen && e.kind != Kind::kClose) ++foreignRequests;
    }
    EXPECT_EQ(foreignRequests, 2);
}

TEST_F(DeviceListTest, FillsNoMoreThanTheCapacityAndRefusesBadArguments) {
    AddScanner(0);
    AddScanner(2, sim::Family::kPageRider);
    EXPECT_EQ(IO_ListScanners(nullptr, 0), 2);
    ScannerInfo two[2];
    std::memset(two, 0x5A, sizeof two);
    EXPECT_EQ(IO_ListScanners(two, 1), 2);
    EXPECT_EQ(two[0].index, 0);
    EXPECT_STREQ(two[0].family, "RX410");
    const unsigned char* untouched = reinterpret_cast<const unsigned char*>(&two[1]);
    for (std::size_t i = 0; i < sizeof two[1]; ++i) ASSERT_EQ(untouched[i], 0x5A) << i;
    EXPECT_EQ(IO_ListScanners(nullptr, 1), -1);
    EXPECT_EQ(IO_ListScanners(two, -1), -1);
}

TEST_F(DeviceListTest, TheOpenScannerIsListedAsInUseAndLeftAlone) {
    AddScanner(0);
    AddScanner(1).SetEepromBlank();
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    Sim().ClearTrace();
    const std::vector<ScannerInfo> list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].state, N40_SCANNER_IN_USE);
    EXPECT_EQ(list[0].vendorId, 0x4E34);
    EXPECT_STREQ(list[0].serial, "");
    EXPECT_EQ(list[1].state, N40_SCANNER_NO_INFORMATION);  // blank: fails the check byte
    EXPECT_STREQ(list[1].model, "");
    for (const sim::TraceEntry& e : Trace()) EXPECT_NE(e.device, 0) << "the open scanner was touched";
    EXPECT_TRUE(Sim().IsOpen(0));
    EXPECT_EQ(IO_IsDevOK(), 1);
}

TEST_F(DeviceListTest, APinnedIndexIsTheOnlyOneASearchTries) {
    AddScanner(0);
    AddScanner(2);
    ASSERT_EQ(IO_SelectDevice(2), 1);
    Sim().ClearTrace();
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    EXPECT_TRUE(Sim().IsOpen(2));
    EXPECT_EQ(Opened(), std::vector<int>({2}));

    // Nothing at the pinned index: no scanner, though there are two elsewhere.
    ASSERT_EQ(IO_SelectDevice(1), 1);
    EXPECT_EQ(IO_HasScanner("RX410U"), 0);
    EXPECT_FALSE(Sim().IsOpen(0));

    // Values outside -1..127 change nothing.
    for (int bad : {-2, 128, 100000}) EXPECT_EQ(IO_SelectDevice(bad), 0) << bad;
    EXPECT_EQ(IO_HasScanner("RX410U"), 0);

    ASSERT_EQ(IO_SelectDevice(-1), 1);
    Sim().ClearTrace();
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    EXPECT_TRUE(Sim().IsOpen(0));
    EXPECT_EQ(Opened(), std::vector<int>({0}));
}

}  // namespace
}  // namespace n40
