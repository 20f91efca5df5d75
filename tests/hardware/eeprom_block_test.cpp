// The EEPROM information block against the simulated board's information memory: the wire format
// of reads and writes per chip type, the block's layout and its checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "families/eeprom_block.h"
#include "hardware/hardware_fixture.h"

namespace n40::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;

// These tests hold the driver against the simulated board from both sides: the exact control
// requests it sends, and the bytes that end up in or come from the board's memory.
class EepromTest : public RX410Fixture {
protected:
    // Output buffers pre-filled so that untouched bytes show.
    struct Outputs {
        // The ids differ from each other and from the values the tests store, so a swapped or
        // missing assignment is noticed.
        std::int16_t vid = 0x1111;
        std::int16_t pid = 0x2222;
        char textA[47];
        char textB[47];
        char serial[15];
        Outputs() {
            // The fill also leaves the buffers without a terminator, as the driver's own copies
            // do, so they must be compared by explicit length.
            std::memset(textA, '#', sizeof textA);
            std::memset(textB, '#', sizeof textB);
            std::memset(serial, '#', sizeof serial);
        }
    };

    int Read(Outputs& o, int chipType = 1) {
        return hardware_->ReadEEPROMInfo(&o.vid, &o.pid, o.textA, o.textB, o.serial, chipType);
    }
    // Takes the length from the caller because a constructor that looks for a terminator could run
    // past the end of the buffer.
    static std::string Text(const char* buffer, std::size_t n) { return std::string(buffer, n); }
};

// A type 1 write is a bracket of three requests: the first data byte to 0xE060, the data at 0xE100
// plus the address, and the first byte again to 0xE000. The ids go low byte first, so 0x1234 is
// sent as 34 12. Text B takes two brackets, its length 5 at address 64 (0xE140) and its characters
// from 65 (0xE141).
TEST_F(EepromTest, WritesTheIdBytesWithTheirCheckByteInsideTheType1Bracket) {
    ASSERT_EQ(hardware_->WriteEEPROMInfo(0x1234, 0x5678, "", "Front", "", 1), 1);
    // The check byte of 34 12 78 56 is 0x15. Text A and the serial are empty, so only text B follows.
    EXPECT_THAT(ControlTrace(),
                ElementsAre(Out(0x83, 0xE060, {0x34}), Out(0x83, 0xE100, {0x34, 0x12, 0x78, 0x56, 0x15}),
                            Out(0x83, 0xE000, {0x34}),
                            Out(0x83, 0xE060, {5}), Out(0x83, 0xE140, {5}), Out(0x83, 0xE000, {5}),
                            Out(0x83, 0xE060, {'F'}), Out(0x83, 0xE141, {'F', 'r', 'o', 'n', 't'}),
                            Out(0x83, 0xE000, {'F'})));
    sim::EepromInfo info;
    // The board model decodes its own memory here, which checks the layout independently of the
    // driver's read path.
    ASSERT_TRUE(model_->ReadInfoBlock(&info));
    EXPECT_EQ(info.vendorId, 0x1234);
    EXPECT_EQ(info.productId, 0x5678);
    EXPECT_EQ(info.textB, "Front");
}

TEST_F(EepromTest, ReadsBackWhatWasWritten) {
    ASSERT_EQ(hardware_->WriteEEPROMInfo(0x4E34, 0x5341, "Vantro", "RX410U", "SN-0042", 1), 1);
    Outputs o;
    ASSERT_EQ(Read(o), 1);
    EXPECT_EQ(o.vid, 0x4E34);
    EXPECT_EQ(o.pid, 0x5341);
    EXPECT_EQ(Text(o.textA, 7), std::string("Vantro#")) << "copied without a terminator";
    EXPECT_EQ(Text(o.textB, 7), std::string("RX410U#"));
    EXPECT_EQ(Text(o.serial, 8), std::string("SN-0042#"));
}

TEST_F(EepromTest, ABlankMemoryFailsTheCheckAndStoresNothing) {
    model_->SetEepromBlank();
    Outputs o;
    EXPECT_EQ(Read(o), 0);
    EXPECT_EQ(o.vid, 0x1111);
    EXPECT_EQ(o.pid, 0x2222);
    // The single request fetches the four id bytes and the check byte. Once the check fails, the
    // texts are not requested at all.
    EXPECT_THAT(ControlTrace(), ElementsAre(In(0x84, 0xE200, 5)));
}

// The limits are 46 characters for the texts and 14 for the serial, one less than the buffers, so
// the last byte stays free for a terminator that the caller has to supply.
TEST_F(EepromTest, TextsOfTheLongestLengthFillAllButTheLastByte) {
    const std::string a(46, 'a');
    const std::string serial(14, '7');
    ASSERT_EQ(hardware_->WriteEEPROMInfo(1, 2, a.c_str(), "b", serial.c_str(), 1), 1);
    Outputs o;
    ASSERT_EQ(Read(o), 1);
    EXPECT_EQ(Text(o.textA, 46), a);
    EXPECT_EQ(o.textA[46], '#');
    EXPECT_EQ(Text(o.serial, 14), serial);
    EXPECT_EQ(o.serial[14], '#');
}

// Accepted lengths run from 1 to 46 for the texts and 1 to 14 for the serial; the rows try 0, one
// above the limit and 0xFF. A bad length skips that text alone: the read still returns 1 and
// delivers the ids.
TEST_F(EepromTest, LengthBytesOutsideTheirRangeLeaveTheOutputsUntouched) {
    struct Case {
        std::uint8_t lengthA, lengthB, lengthSerial;
    };
    const Case cases[] = {{0, 0, 0}, {47, 47, 15}, {0xFF, 0xFF, 0xFF}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> memory(128, 'x');
        // Valid ids with their matching check byte, needed to get the read past its first test and
        // on to the length bytes.
        memory[0] = 0x34, memory[1] = 0x12, memory[2] = 0x78, memory[3] = 0x56, memory[4] = 0x15;
        // Each length byte sits directly before its text: 16 + 1 + 46 ends at 63, 64 + 1 + 46 at
        // 111, and 112 + 1 + 14 at 127, which fills the 128 bytes exactly.
        memory[16] = c.lengthA;
        memory[64] = c.lengthB;
        memory[112] = c.lengthSerial;
        model_->SetEeprom(memory);
        Outputs o;
        ASSERT_EQ(Read(o), 1);
        EXPECT_EQ(o.vid, 0x1234);
        EXPECT_THAT(o.textA, Each('#'));
        EXPECT_THAT(o.textB, Each('#'));
        EXPECT_THAT(o.serial, Each('#'));
    }
}

// Text A and the serial are optional: empty, null or too long, they are left out and the write
// still succeeds. Text B is required, and a bad one refuses the whole write.
TEST_F(EepromTest, OverlongOrEmptyTextsAreSkippedOrRefused) {
    const std::string serial15(15, '9');
    ASSERT_EQ(hardware_->WriteEEPROMInfo(1, 2, "", "B", serial15.c_str(), 1), 1);
    const std::string a47(47, 'a');
    ASSERT_EQ(hardware_->WriteEEPROMInfo(1, 2, a47.c_str(), "B", nullptr, 1), 1);
    for (const std::string& line : ControlTrace()) {
        // Index 0xE110 is address 16 and 0xE170 is address 112, where the length bytes of text A
        // and the serial would go.
        EXPECT_EQ(line.find("idx 0xE110"), std::string::npos) << "no text A: " << line;
        EXPECT_EQ(line.find("idx 0xE170"), std::string::npos) << "no serial: " << line;
    }

    Sim().ClearTrace();
    const std::string b47(47, 'b');
    EXPECT_EQ(hardware_->WriteEEPROMInfo(1, 2, "A", "", "S", 1), 0);
    EXPECT_EQ(hardware_->WriteEEPROMInfo(1, 2, "A", b47.c_str(), "S", 1), 0);
    EXPECT_EQ(hardware_->WriteEEPROMInfo(1, 2, "A", nullptr, "S", 1), 0);
    EXPECT_TRUE(Trace().empty()) << "text B is checked before anything is written";
}

TEST_F(EepromTest, Type2WritesNeverCrossAnEightBytePage) {
    ASSERT_TRUE(model_->SetEepromChipType(2));
    std::vector<std::uint8_t> data(20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(EepromWriteMemory(TheChip(), data.data(), 4, 20, 2), 1);
    EXPECT_THAT(ControlTrace(),
                ElementsAre(Out(0x83, 0xD004, {0, 1, 2, 3}), Out(0x83, 0xD008, {4, 5, 6, 7, 8, 9, 10, 11}),
                            Out(0x83, 0xD010, {12, 13, 14, 15, 16, 17, 18, 19})));
    EXPECT_EQ(std::vector<std::uint8_t>(model_->Eeprom().begin() + 4, model_->Eeprom().begin() + 24), data);
}

TEST_F(EepromTest, ReadsGoOutInChunksOfAtMost64Bytes) {
    std::vector<std::uint8_t> out(100);
    ASSERT_EQ(EepromReadMemory(TheChip(), out.data(), 0, 100, 1), 1);
    EXPECT_THAT(ControlTrace(), ElementsAre(In(0x84, 0xE200, 64), In(0x84, 0xE240, 36)));
    EXPECT_EQ(out, std::vector<std::uint8_t>(model_->Eeprom().begin(), model_->Eeprom().begin() + 100));

    Sim().ClearTrace();
    EXPECT_EQ(EepromReadMemory(TheChip(), out.data(), 0, 0, 1), 0);
    EXPECT_TRUE(Trace().empty()) << "a length of 0 sends nothing";
}

TEST_F(EepromTest, ChipTypesMapAddressesIntoTheirWindows) {
    struct Case {
        int type;
        int address;
        std::uint16_t readIndex;
    };
    // ((address & 0xFFFF) | base) & mask: addresses beyond the window wrap inside it.
    const Case cases[] = {{1, 0x90, 0xE210}, {3, 0x1F0, 0xD0F0}, {4, 0x1F0, 0xD1F0}, {7, 0x7FF, 0xC7FF}};
    for (const Case& c : cases) {
        ASSERT_TRUE(model_->SetEepromChipType(c.type));
        Sim().ClearTrace();
        std::uint8_t byte = 0;
        EXPECT_EQ(EepromReadMemory(TheChip(), &byte, c.address, 1, c.type), 1);
        EXPECT_THAT(ControlTrace(), ElementsAre(In(0x84, c.readIndex, 1)));
    }
    Sim().ClearTrace();
    std::uint8_t byte = 0;
    EXPECT_EQ(EepromReadMemory(TheChip(), &byte, 0, 1, 0), 0);
    EXPECT_EQ(EepromReadMemory(TheChip(), &byte, 0, 1, 8), 0);
    EXPECT_EQ(EepromWriteMemory(TheChip(), &byte, 0, 1, 8), 0);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(EepromTest, AFailedType1ChunkStillClosesTheBracketAndFails) {
    const std::uint8_t data[3] = {7, 8, 9};
    Sim().Arm({sim::FaultKind::kFail, 2});  // the chunk after the write-enable
    EXPECT_EQ(EepromWriteMemory(TheChip(), data, 16, 3, 1), 0);
    EXPECT_THAT(ControlTrace(), ElementsAre(Out(0x83, 0xE060, {7}), Out(0x83, 0xE110, {7, 8, 9}) + " FAIL",
                                            Out(0x83, 0xE000, {7})));
    EXPECT_EQ(model_->EepromWriteSequences(), 1);
}

// One missing pointer refuses the whole read, whichever it is, instead of filling the others.
TEST_F(EepromTest, NullOutputsFailWithoutARequest) {
    Outputs o;
    EXPECT_EQ(hardware_->ReadEEPROMInfo(nullptr, &o.pid, o.textA, o.textB, o.serial, 1), 0);
    EXPECT_EQ(hardware_->ReadEEPROMInfo(&o.vid, &o.pid, o.textA, nullptr, o.serial, 1), 0);
    EXPECT_EQ(hardware_->ReadEEPROMInfo(&o.vid, &o.pid, o.textA, o.textB, nullptr, 1), 0);
    EXPECT_TRUE(Trace().empty());
}

// Every family reads the same block through its hardware control.
class EepromFamilyTest : public DriverFixture {};

TEST_F(EepromFamilyTest, EveryFamilyReadsTheBoardsIdentity) {
    struct Case {
        sim::Family family;
        const char* model;
        const char* textB;
    };
    const Case cases[] = {
        {sim::Family::kRX410, "RX410U", "RX410U"},
        {sim::Family::kBusinessCard, "Business Card", "Business Card"},
        {sim::Family::kRX640, "RX640", "RX640"},
        {sim::Family::kRX720P, "RX720P", "RX720P"},
        {sim::Family::kNorvex40, "Norvex40", "Norvex40"},
        {sim::Family::kPageRider, "PageRider e3300", "PageRider e3300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        IO_HasScanner(nullptr);
        Sim().Reset();
        AddScanner(0, c.family);
        ASSERT_EQ(IO_HasScanner(c.model), 1);
        ASSERT_NE(Parts().hardware, nullptr);
        std::int16_t vid = 0, pid = 0;
        char a[47] = {}, b[47] = {}, serial[15] = {};
        ASSERT_EQ(Parts().hardware->ReadEEPROMInfo(&vid, &pid, a, b, serial, 1), 1);
        EXPECT_EQ(static_cast<std::uint16_t>(vid), sim::ScannerVendorId());
        EXPECT_EQ(static_cast<std::uint16_t>(pid), sim::kScannerProductId);
        EXPECT_STREQ(b, c.textB);
        EXPECT_STREQ(serial, "SIM0000001");

        ASSERT_EQ(Parts().hardware->WriteEEPROMInfo(0x1234, 0x5678, "", "Renamed", "", 1), 1);
        sim::EepromInfo info;
        ASSERT_TRUE(Sim().Scanner(0)->ReadInfoBlock(&info));
        EXPECT_EQ(info.textB, "Renamed");
    }
    IO_HasScanner(nullptr);
}

}  // namespace
}  // namespace n40::test
