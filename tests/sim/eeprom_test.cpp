// The boards' EEPROM information memory behind requests 0x84 (read) and 0x83 with an address
// window in the index (write).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/sim_fixture.h"
#include "sim/wire.h"

namespace n40::test {
namespace {

using ::testing::ElementsAre;

class EepromTest : public SimFixture {
protected:
    std::string Text(std::uint16_t index, std::uint16_t length) {
        const auto bytes = wire_.Read(0x84, index, length);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<failed>";
    }
    // A chip type 1 write as the driver brackets it.
    bool Type1Write(std::uint16_t address, std::vector<std::uint8_t> data) {
        const std::uint8_t first = data[0];
        bool ok = wire_.Write(0x83, 0xE060, {first}).ok;
        ok = ok && wire_.Write(0x83, static_cast<std::uint16_t>(0xE100 | address), std::move(data)).ok;
        return wire_.Write(0x83, 0xE000, {first}).ok && ok;
    }
    Wire wire_;
};

// Every family answers chip type 1 and starts with a valid identity block.
TEST_F(EepromTest, DefaultInformationBlockPerFamily) {
    struct Case {
        sim::Family family;
        const char* textB;
    };
    const Case cases[] = {
        {sim::Family::kRX410, "RX410U"},   {sim::Family::kBusinessCard, "Business Card"},
        {sim::Family::kRX640, "RX640"},    {sim::Family::kRX720P, "RX720P"},
        {sim::Family::kNorvex40, "Norvex40"}, {sim::Family::kPageRider, "PageRider e3300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textB);
        Sim().Reset();
        AddScanner(0, c.family);
        ASSERT_TRUE(wire_.Open(0));
        // vid 0x4E34, pid 0x5341 little-endian, check byte = sum + 1.
        EXPECT_THAT(*wire_.Read(0x84, 0xE200, 5), ElementsAre(0x34, 0x4E, 0x41, 0x53, 0x17));
        EXPECT_EQ(Text(0xE200 + 16, 7), "\x06Vantro");
        const std::string b = c.textB;
        EXPECT_EQ(Text(0xE200 + 64, static_cast<std::uint16_t>(b.size() + 1)), static_cast<char>(b.size()) + b);
        EXPECT_EQ(Text(0xE200 + 112, 11), "\x0ASIM0000001");
        EXPECT_EQ(Sim().Scanner(0)->Eeprom().size(), 128u);
        wire_.Close();
    }
}

TEST_F(EepromTest, Type1WriteNeedsItsBracket) {
    sim::ScannerModel& model = AddScanner(0);
    ASSERT_TRUE(wire_.Open(0));
    EXPECT_TRUE(Type1Write(112, {3, 'A', 'B', 'C'}));
    EXPECT_EQ(model.EepromWriteSequences(), 1);
    EXPECT_EQ(Text(0xE200 + 112, 4), "\x03" "ABC");

    // Without the write-enable write the data write stalls and changes nothing.
    EXPECT_FALSE(wire_.Write(0x83, 0xE100 | 112, {9}).ok);
    EXPECT_EQ(model.Eeprom()[112], 3);
    EXPECT_FALSE(wire_.Write(0x83, 0xE000, {9}).ok);  // write-done without write-enable
    EXPECT_EQ(model.EepromWriteSequences(), 1);
}

// A page write wraps inside its 16-byte page, as the memory does.
TEST_F(EepromTest, WriteCrossingAPageWrapsInsideIt) {
    sim::ScannerModel& model = AddScanner(0);
    ASSERT_TRUE(wire_.Open(0));
    ASSERT_TRUE(Type1Write(14, {0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(model.Eeprom()[14], 0xA1);
    EXPECT_EQ(model.Eeprom()[15], 0xA2);
    EXPECT_EQ(model.Eeprom()[0], 0xA3);
    EXPECT_EQ(model.Eeprom()[1], 0xA4);
    EXPECT_EQ(model.Eeprom()[16], 6);  // the next page is untouched
}

TEST_F(EepromTest, RequestsOutsideTheWindowsStall) {
    AddScanner(0);
    ASSERT_TRUE(wire_.Open(0));
    EXPECT_FALSE(wire_.Read(0x84, 0xE280, 1));   // past the read window
    EXPECT_FALSE(wire_.Read(0x84, 0xE100, 1));   // the write window is not readable
    EXPECT_FALSE(wire_.Read(0x84, 0xD000, 1));   // another chip type's window
    EXPECT_FALSE(wire_.Read(0x84, 0xE200, 65));  // more than one transfer may carry
    ASSERT_TRUE(wire_.Write(0x83, 0xE060, {0}).ok);
    EXPECT_FALSE(wire_.Write(0x83, 0xE200, {1}).ok);
    EXPECT_FALSE(wire_.Write(0x83, 0xD000, {1}).ok);
    // Reads roll over at the end of the memory.
    EXPECT_THAT(*wire_.Read(0x84, 0xE27F, 2), ElementsAre(0xFF, 0x34));
}

TEST_F(EepromTest, OtherChipTypesAnswerTheirOwnWindow) {
    sim::ScannerModel& model = AddScanner(0, sim::Family::kRX720P);
    ASSERT_TRUE(model.SetEepromChipType(4));
    EXPECT_FALSE(model.SetEepromChipType(8));
    EXPECT_EQ(model.EepromChipType(), 4);
    EXPECT_EQ(model.Eeprom().size(), 512u);
    ASSERT_TRUE(wire_.Open(0));
    EXPECT_FALSE(wire_.Read(0x84, 0xE200, 1));
    EXPECT_THAT(*wire_.Read(0x84, 0xD000, 2), ElementsAre(0x34, 0x4E));
    EXPECT_TRUE(wire_.Write(0x83, 0xD000 | 0x1F0, {1, 2}).ok);  // no bracket for this type
    EXPECT_THAT(*wire_.Read(0x84, 0xD1F0, 3), ElementsAre(1, 2, 0xFF));
    EXPECT_FALSE(wire_.Write(0x83, 0xE060, {1}).ok);
}

TEST_F(EepromTest, InformationBlockSettersAndBlank) {
    sim::ScannerModel& model = AddScanner(0, sim::Family::kNorvex40);
    model.SetSerial("NV40-000123");
    sim::EepromInfo info;
    ASSERT_TRUE(model.ReadInfoBlock(&info));
    EXPECT_EQ(info.vendorId, 0x4E34);
    EXPECT_EQ(info.productId, 0x5341);
    EXPECT_EQ(info.textA, "Vantro");
    EXPECT_EQ(info.textB, "Norvex40");
    EXPECT_EQ(info.serial, "NV40-000123");

    model.WriteInfoBlock({0x1234, 0x5678, std::string(50, 'a'), "B", "0123456789ABCDEF"});
    ASSERT_TRUE(model.ReadInfoBlock(&info));
    EXPECT_EQ(model.Eeprom()[4], 0x15);  // 0x34 + 0x12 + 0x78 + 0x56 + 1
    EXPECT_EQ(info.textA.size(), 46u);
    EXPECT_EQ(info.serial, "0123456789ABCD");

    model.SetEepromBlank();
    EXPECT_FALSE(model.ReadInfoBlock(&info));  // 0xFF x 4 + 1 is not 0xFF
    ASSERT_TRUE(wire_.Open(0));
    EXPECT_THAT(*wire_.Read(0x84, 0xE200, 2), ElementsAre(0xFF, 0xFF));

    model.SetEeprom({0x34, 0x12, 0x78, 0x56, 0x15});
    ASSERT_TRUE(model.ReadInfoBlock(&info));
    EXPECT_EQ(info.vendorId, 0x1234);
    EXPECT_EQ(info.serial, "");  // the rest stays blank
}

}  // namespace
}  // namespace n40::test
