// The seven ID-card exports, driven as a host drives them.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "idcard/id_card_reader.h"
#include "idcard_fixture.h"
#include "norvex40.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using sim::CardModuleMode;

// Every export, with an answer of -1 expected when no reader is there.
std::vector<int> CallEveryExport() {
    // The buffer and the variables start with values that differ from 0 and from the answer -1, so
    // a stray store by an export is noticed. The first 8 bytes lie before the record, which starts
    // at offset 8.
    std::vector<std::uint8_t> buffer(8 + 4096, 0xAB);
    int length = -7;
    int cardType = -7;
    char flag = 7;
    char text[kSamIdTextSize] = "unchanged";
    const test::TempFolder files("idcard-exports");  // where no export may write
    const std::string photo = (files / "photo.bmp").string();
    const std::string print1 = (files / "print-1").string();
    const std::string print2 = (files / "print-2").string();
    // A braced list is evaluated from left to right, so the exports run in exactly this order,
    // beginning with the start of the reader.
    std::vector<int> results = {
        IO_StartRFID(),
        IO_StopRFID(),
        IO_RequestCard(&cardType),
        IO_ReadCard(0, buffer.data(), &length),
        IO_ReadCardFP(buffer.data(), &length, photo.c_str(), &flag, print1.c_str(), print2.c_str()),
        IO_GetSAMInfo(text, 0),
        IO_NeedTakeoffCard(1),
    };
    // Nothing was touched on the way.
    EXPECT_EQ(length, -7);
    EXPECT_EQ(cardType, -7);
    EXPECT_EQ(flag, 7);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_TRUE(fs::is_empty(files.path())) << "no photo or fingerprint file written";
    // Offset 8 is where a card record would begin, so a copied record would overwrite this byte.
    EXPECT_EQ(buffer[8], 0xAB);
    return results;
}

class IdCardExportsTest : public test::DriverCardFixture {
protected:
    void SetUp() override {
        test::DriverCardFixture::SetUp();
        Module().mode = CardModuleMode::kWithScanner;  // the module comes with the RX640
        buffer_.assign(8 + 4096, 0xAB);
    }
    void OpenRX640() {
        AddScanner(0, sim::Family::kRX640);
        ASSERT_EQ(IO_HasScanner("RX640"), 1);
        ASSERT_NE(Parts().cardReader, nullptr);
    }
    standin::PortState& Port() { return sdk_.port(); }

    std::vector<std::uint8_t> buffer_;
};

TEST_F(IdCardExportsTest, EveryExportAnswersMinus1WithoutAnRX640) {
    EXPECT_EQ(CallEveryExport(), std::vector<int>(7, -1));  // no model chosen

    AddScanner(0, sim::Family::kRX410);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    EXPECT_EQ(CallEveryExport(), std::vector<int>(7, -1));

    // Choosing another model after the RX640 deletes its reader, which closes the port.
    Sim().RemoveDevice(0);
    AddScanner(0, sim::Family::kRX640);
    ASSERT_EQ(IO_HasScanner("RX640"), 1);
    ASSERT_EQ(IO_StartRFID(), 0);
    IO_HasScanner("Business Card");
    EXPECT_EQ(Parts().cardReader, nullptr);
    EXPECT_EQ(Port().portOpen, 0);
    EXPECT_EQ(CallEveryExport(), std::vector<int>(7, -1));
    EXPECT_EQ(Port().opens, 1);
}

TEST_F(IdCardExportsTest, AHostReadsACardFromTheRX640) {
    OpenRX640();
    // The reader's folder already exists once the model is chosen, before the port is opened.
    EXPECT_TRUE(fs::is_directory(ReaderFolder()));
    // Opening the scanner sent requests; clearing them lets the check at the end prove that the
    // card calls sent none.
    Sim().ClearTrace();
    ASSERT_EQ(IO_StartRFID(), 0);
    int cardType = 0;
    ASSERT_EQ(IO_RequestCard(&cardType), 0);
    EXPECT_EQ(cardType, 0x20000);
    const std::string photo = (Scratch() / "photo.bmp").string();
    int length = 0;
    char flag = 0;
    // The fingerprint paths may be empty strings; the length still includes the 1024 fingerprint
    // bytes.
    ASSERT_EQ(IO_ReadCardFP(buffer_.data(), &length, photo.c_str(), &flag, "", ""), 0);
    EXPECT_EQ(length, 2308);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(test::PermissionsOf(photo), test::kOwnerOnly);
    // The same card is read again without them, so length drops from 2308 to 1284.
    ASSERT_EQ(IO_ReadCard(0, buffer_.data(), &length), 0);
    EXPECT_EQ(length, 1284);
    for (const char* name : {"ID_result.dat", "ID_result.wlt"}) {
        EXPECT_EQ(test::PermissionsOf(ReaderFolder() / name), test::kOwnerOnly) << name;
    }
    EXPECT_EQ(IO_StopRFID(), 0);
    EXPECT_EQ(Port().portOpen, 0);
    EXPECT_EQ(Port().lastPort, 1001);
    // The reader has its own USB device: the scanner's channel sees none of this.
    EXPECT_TRUE(Trace().empty());
}

TEST_F(IdCardExportsTest, WithoutItsModuleStartRFIDGivesUpInVirtualTimeOnly) {
    // The RX640 profile exists without its scanner, and so does its reader; the module is absent.
    ASSERT_EQ(IO_HasScanner("RX640"), 0);
    ASSERT_NE(Parts().cardReader, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IO_StartRFID(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_GE(Sim().NowUs(), 10'000'000u);
    EXPECT_EQ(Module().listings, 11);
    EXPECT_EQ(Port().opens, 0);
}

TEST_F(IdCardExportsTest, StartAndStopMapThePortResults) {
    OpenRX640();
    EXPECT_EQ(IO_StartRFID(), 0);
    EXPECT_EQ(Port().portOpen, 1);
    EXPECT_EQ(IO_StopRFID(), 0);
    EXPECT_EQ(Port().portOpen, 0);

    // A module that hangs until restarted: the reader restarts it and opens after the pause.
    Module().mode = CardModuleMode::kHung;
    // The hook decides the result of each open: 0 while the module hangs, 1 once a restart has
    // made it responsive.
    Port().openHook = [](int) { return sim::CardModule().Responsive() ? 1 : 0; };
    const std::uint64_t before = Sim().NowUs();
    EXPECT_EQ(IO_StartRFID(), 0);
    EXPECT_EQ(Module().restarts, 1);
    // Exactly the 2-second pause: a hung module still counts as present, so the wait for it ends
    // at its first test and adds no time.
    EXPECT_EQ(Sim().NowUs() - before, 2'000'000u);
}

TEST_F(IdCardExportsTest, RequestCardAcceptsAnswer128OnlyOutsideTakeOffMode1) {
    OpenRX640();
    ASSERT_EQ(IO_StartRFID(), 0);
    // The find answers 128 in both halves of the test; only the take-off mode changes between
    // them.
    Port().findAnswer = 0x80;
    int cardType = 0;
    EXPECT_EQ(IO_RequestCard(&cardType), 0);
    EXPECT_EQ(cardType, 0x20000);

    EXPECT_EQ(IO_NeedTakeoffCard(1), 1);
    cardType = 0;
    // The count is taken before the call, as the successful request above has already made a
    // select.
    const int selects = Port().selects;
    EXPECT_EQ(IO_RequestCard(&cardType), -103);
    EXPECT_EQ(cardType, 0);  // a failed find returns at once
    EXPECT_EQ(Port().selects, selects);
}

TEST_F(IdCardExportsTest, RequestCardStoresTheCardTypeWhateverTheSelectAnswers) {
    OpenRX640();
    ASSERT_EQ(IO_StartRFID(), 0);
    Port().selectAnswer = 0x41;
    int cardType = 0;
    const std::uint64_t before = Sim().NowUs();
    EXPECT_EQ(IO_RequestCard(&cardType), -104);
    EXPECT_EQ(cardType, 0x20000);
    EXPECT_EQ(Sim().NowUs() - before, 20'000u);  // 10 ms before and after the select
    // A null card type is allowed: the select is still tried and its error returned, with nothing
    // stored.
    EXPECT_EQ(IO_RequestCard(nullptr), -104);
}

TEST_F(IdCardExportsTest, ReadCardCopiesTheRecordAtOffset8WhateverTheResult) {
    OpenRX640();
    ASSERT_EQ(IO_StartRFID(), 0);
    int length = 0;
    EXPECT_EQ(IO_ReadCard(0, buffer_.data(), &length), 0);
    EXPECT_EQ(length, 1284);
    const std::uint8_t* record = buffer_.data() + 8;
    // The record is 4 zero bytes, 256 bytes of text and 1024 bytes of photo: text starts at 4, the
    // photo at 260, and the end is at 1284. The checks below take the first and last text byte and
    // the last photo byte.
    EXPECT_EQ(std::vector<std::uint8_t>(record, record + 4), std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(record[4], standin::TextByte(0));
    EXPECT_EQ(record[4 + 255], standin::TextByte(255));
    EXPECT_EQ(record[260 + 1023], standin::PhotoByte(1023));
    EXPECT_EQ(buffer_[8 + 1284], 0xAB);  // nothing past the record

    // A photo of 1000 bytes instead of 1024 makes the read fail with -105, yet the record is still
    // copied at its full length.
    Port().photoLength = 1000;
    // Refilling the buffer ensures that the zero found at offset 8 was written by this call and
    // not by the one before.
    buffer_.assign(buffer_.size(), 0xAB);
    length = 0;
    EXPECT_EQ(IO_ReadCard(0, buffer_.data(), &length), -105);
    EXPECT_EQ(length, 1284);
    EXPECT_EQ(buffer_[8], 0);
    EXPECT_EQ(buffer_[8 + 1284], 0xAB);
}

TEST_F(IdCardExportsTest, ReadCardFPWithTwoFingerprints) {
    OpenRX640();
    ASSERT_EQ(IO_StartRFID(), 0);
    const std::string photo = (Scratch() / "photo.bmp").string();
    const std::string fp1 = (Scratch() / "fp1.dat").string();
    const std::string fp2 = (Scratch() / "fp2.dat").string();
    int length = 0;
    char flag = 0;
    EXPECT_EQ(IO_ReadCardFP(buffer_.data(), &length, photo.c_str(), &flag, fp1.c_str(), fp2.c_str()), 0);
    EXPECT_EQ(length, 2308);
    EXPECT_EQ(flag, 1);
    const std::uint8_t* record = buffer_.data() + 8;
    // The 1024 bytes after the photo stay zero in the record even when fingerprints are read; the
    // prints themselves go to the two files, 512 bytes each.
    EXPECT_EQ(std::vector<std::uint8_t>(record + 1284, record + 2308), std::vector<std::uint8_t>(1024, 0));
    EXPECT_EQ(buffer_[8 + 2308], 0xAB);
    EXPECT_EQ(fs::file_size(fp1), 512u);
    EXPECT_EQ(fs::file_size(fp2), 512u);
    EXPECT_TRUE(fs::exists(photo));

    // A failed read copies nothing and reports length 0.
    Port().fpAnswer = 0x41;
    // Unlike IO_ReadCard, a failed read here must leave the buffer alone. The length still holds
    // 2308 from the first read, so the 0 below is really stored by this call.
    buffer_.assign(buffer_.size(), 0xAB);
    EXPECT_EQ(IO_ReadCardFP(buffer_.data(), &length, "", &flag, "", ""), -105);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer_[8], 0xAB);
}

TEST_F(IdCardExportsTest, GetSAMInfoGivesTheSamIdText) {
    OpenRX640();
    char text[kSamIdTextSize] = {};
    // No IO_StartRFID comes first: the call works without an open port and leaves none open behind
    // it.
    EXPECT_EQ(IO_GetSAMInfo(text, 0), 0);
    EXPECT_STREQ(text, "0102000000030000040000000005");
    EXPECT_EQ(Port().portOpen, 0);
}

}  // namespace
}  // namespace n40
