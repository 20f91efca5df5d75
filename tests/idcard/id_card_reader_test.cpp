// CIdCardReader against the stand-in SDK and the simulated card module: loading, port opening with
// its waits, find and select with the take-off mode, both reads with their files, the SAM ID.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "idcard/id_card_reader.h"
#include "idcard_fixture.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using sim::CardModuleMode;
using test::kOwnerOnly;
using test::PermissionsOf;
using test::ReadFileBytes;

// Drives CIdCardReader from loading its SDK to destruction on a virtual clock, so waits cost no
// real time and can be compared to the microsecond. Tests steer answers, lengths and file sizes
// through Port(), Decoder() and Module(), then check return codes, output buffers, result files
// and call counters. This works because the fixture's handle and the reader share the state of one
// loaded library. Environment settings must be in place before MakeReader, since construction
// picks the data folder and loads the SDK. The two read fixtures also open the port and prefill
// the record, so untouched bytes can be recognised.
int OpensWhenModuleAnswers(int) { return sim::CardModule().Responsive() ? 1 : 0; }

// Compares bytes with a generator indexed from the given start, so a piece cut from a longer
// pattern is checked at its own place: the second fingerprint file starts at index 512. A size of
// 0 returns true, so file sizes are asserted before this is called on file contents.
bool HoldsPattern(const std::uint8_t* data, std::size_t size, std::uint8_t (*pattern)(unsigned), unsigned from = 0) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != pattern(from + static_cast<unsigned>(i))) return false;
    }
    return true;
}

// Shows that a buffer was left alone when the value is the one it was filled with before the call.
bool AllEqual(const std::uint8_t* data, std::size_t size, std::uint8_t value) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != value) return false;
    }
    return true;
}

// The reader is a member of the derived fixture, so it is destroyed before the SDK handle in the
// base. Its closing call on destruction therefore still finds the library state alive.
class ReaderTest : public test::CardFixture {
protected:
    // The new reader is built before the assignment destroys an old one. Tests that must not have
    // two readers at once call reader_.reset() first.
    void MakeReader() { reader_ = std::make_unique<CIdCardReader>(); }
    standin::PortState& Port() { return sdk_.port(); }
    standin::DecoderState& Decoder() { return sdk_.decoder(); }
    fs::path ResultFile(const char* name) const { return ReaderFolder() / name; }

    std::unique_ptr<CIdCardReader> reader_;
};

// ---- Construction and loading ---------------------------------------------------------------------

TEST_F(ReaderTest, ConstructionBuildsTheReaderFolderAndLoadsTheSdk) {
    MakeReader();
    EXPECT_EQ(reader_->ReaderFolder(), ReaderFolder().string());
    EXPECT_TRUE(fs::is_directory(ReaderFolder()));
    EXPECT_EQ(reader_->TakeOffMode(), 0);
    for (std::size_t e = 0; e < CIdCardReader::kEntryCount; ++e) {
        EXPECT_TRUE(reader_->HasEntry(static_cast<CIdCardReader::Entry>(e))) << e;
    }
    // Nothing is called while loading; the port number and the open flag reach the SDK unchanged.
    EXPECT_EQ(Port().opens, 0);
    ASSERT_EQ(reader_->OpenPort(), 1);
    EXPECT_EQ(Port().lastPort, 1001);
    EXPECT_EQ(reader_->FindCard(), 0);
    EXPECT_EQ(Port().lastOpenFlag, 0);
    EXPECT_TRUE(AllEqual(Port().lastCardBuffer, sizeof Port().lastCardBuffer, 0));
    EXPECT_EQ(Port().unusedCalls, 0);
}

// Code -101 stands for a library that could not be loaded, -102 for libraries that loaded but lack
// a required function. The variant without the fingerprint file function still gives 0; its gap
// shows only when fingerprints are read.
TEST_F(ReaderTest, LoadSdkReportsAMissingLibraryOrFunction) {
    struct Case {
        std::string folder;
        int result;
    };
    const Case cases[] = {
        {test::StandinFolder(test::kFullSdk), 0},
        {test::StandinFolder(test::kSdkWithoutFpToFile), 0},  // not among the required functions
        {test::StandinFolder(test::kSdkMissingCore), -102},
        {test::StandinFolder(test::kSdkPortOnly), -101},    // the decoder does not load
        {(Scratch() / "nothing-here").string(), -101},
        {"tests/idcard/standin/sdk", -101},                 // a relative folder is never searched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        test::ScopedSetting dir("NORVEX40_IDCARD_SDK_DIR", c.folder);
        MakeReader();
        EXPECT_EQ(reader_->LoadSdk(), c.result);
        // Destroyed while this case's setting is still in force, so no reader lives on into the
        // next case.
        reader_.reset();
    }
}

TEST_F(ReaderTest, WithoutTheDecoderNoFunctionOfThePortLibraryIsUsed) {
    test::ScopedSetting dir("NORVEX40_IDCARD_SDK_DIR", test::StandinFolder(test::kSdkPortOnly));
    // This variant needs its own handle because Port() shows the state of the full SDK. No decoder
    // is loaded here, so only port() may be used on it.
    test::Standin portOnly(test::StandinFolder(test::kSdkPortOnly));
    MakeReader();
    EXPECT_FALSE(reader_->HasEntry(CIdCardReader::kOpenPort));
    EXPECT_EQ(reader_->OpenPort(), 0);
    EXPECT_EQ(reader_->FindCard(), -103);
    EXPECT_EQ(reader_->SelectCard(), -104);
    std::vector<std::uint8_t> record(kCardRecordSize);
    EXPECT_EQ(reader_->ReadCard(CardRecord(record.data(), kCardRecordSize)), -105);
    char text[kSamIdTextSize] = "unchanged";
    EXPECT_EQ(reader_->GetSamId(text, 0), -1);
    EXPECT_STREQ(text, "unchanged");
    // Destroyed before the counters are read, so a close made by the destructor would count as
    // well. A sum of 0 shows that nothing was opened, closed or searched, even though the port
    // library itself is present.
    reader_.reset();
    EXPECT_EQ(portOnly.port().opens + portOnly.port().closes + portOnly.port().finds, 0);
    // No waiting for a module when the SDK cannot open a port anyway.
    EXPECT_EQ(Module().listings, 0);
    EXPECT_EQ(Sim().NowUs(), 0u);
}

TEST_F(ReaderTest, MissingFunctionsGiveTheirCodesAtOnce) {
    test::ScopedSetting dir("NORVEX40_IDCARD_SDK_DIR", test::StandinFolder(test::kSdkMissingCore));
    test::Standin missing(test::StandinFolder(test::kSdkMissingCore));
    MakeReader();
    // The port stays closed in this variant, yet FindCard is expected to return 0, so this
    // requirement is lifted before the calls.
    missing.port().requireOpenPort = 0;
    EXPECT_EQ(reader_->OpenPort(), 0);  // no close function: the port is never opened
    EXPECT_EQ(missing.port().opens, 0);
    EXPECT_EQ(reader_->ClosePort(), 0);
    EXPECT_EQ(reader_->FindCard(), 0);
    EXPECT_EQ(reader_->SelectCard(), -104);
    char text[kSamIdTextSize] = "unchanged";
    EXPECT_EQ(reader_->GetSamId(text, 0), -1);
    EXPECT_STREQ(text, "unchanged");
    // The codes come without any pause: a missing function is not treated like a module that may
    // still appear.
    EXPECT_EQ(Sim().NowUs(), 0u);
}

// ---- Opening the port ------------------------------------------------------------------------------

TEST_F(ReaderTest, OpenPortWithTheModulePresentOpensAtOnce) {
    MakeReader();
    EXPECT_EQ(reader_->OpenPort(), 1);
    EXPECT_EQ(Port().opens, 1);
    EXPECT_EQ(Module().listings, 1);
    EXPECT_EQ(Module().restarts, 0);
    EXPECT_EQ(Sim().NowUs(), 0u);
    EXPECT_EQ(reader_->ClosePort(), 1);
    EXPECT_EQ(Port().closes, 1);
}

// A hung module is still listed, so the first open is tried at once and the hook refuses it. The
// reader then restarts the module and pauses 2 s, and the second open succeeds: two opens, one
// restart, 2,000,000 us.
TEST_F(ReaderTest, OpenPortRestartsAHungModuleAndOpensAfterItsPause) {
    Module().mode = CardModuleMode::kHung;
    Port().openHook = OpensWhenModuleAnswers;
    MakeReader();
    EXPECT_EQ(reader_->OpenPort(), 1);
    EXPECT_EQ(Port().opens, 2);
    EXPECT_EQ(Module().restarts, 1);
    EXPECT_EQ(Sim().NowUs(), 2'000'000u);
}

// Presence is tested once a second, so a module that appears at 4.2 s is missed by the test at 4 s
// and found by the one at 5 s. The port is not opened before that, which leaves one open in all.
TEST_F(ReaderTest, OpenPortWaitsForAModuleThatAppearsLater) {
    Module().mode = CardModuleMode::kAppearsLater;
    Module().appearAtUs = 4'200'000;
    MakeReader();
    EXPECT_EQ(reader_->OpenPort(), 1);
    EXPECT_EQ(Port().opens, 1);
    EXPECT_EQ(Sim().NowUs(), 5'000'000u);
}

TEST_F(ReaderTest, OpenPortGivesUpOnAnAbsentModuleAfterTheWaitsInVirtualTime) {
    Module().mode = CardModuleMode::kAbsent;
    MakeReader();
    EXPECT_EQ(reader_->OpenPort(), 0);
    EXPECT_EQ(Port().opens, 0);
    // One full wait (eleven tests, 11 s), one second's pause, and the 10-second window is over.
    EXPECT_EQ(Module().listings, 11);
    EXPECT_EQ(Sim().NowUs(), 12'000'000u);
}

// The window limits when an attempt may start, not when the call returns. The attempt at 10 s
// still counts, and its 2 s pause brings the total to 12 s.
TEST_F(ReaderTest, OpenPortRestartsAfterEveryRefusalUntilTheWindowCloses) {
    Port().openFailures = 1000;
    MakeReader();
    EXPECT_EQ(reader_->OpenPort(), 0);
    // Attempts at 0, 2, 4, 6, 8 and 10 s, each followed by a restart and a 2-second pause.
    EXPECT_EQ(Port().opens, 6);
    EXPECT_EQ(Module().restarts, 6);
    EXPECT_EQ(Sim().NowUs(), 12'000'000u);
}

// ---- Find and select -------------------------------------------------------------------------------

TEST_F(ReaderTest, FindAndSelectAcceptTheLenientAnswersOnlyOutsideTakeOffMode1) {
    struct Case {
        int mode;
        int findAnswer;
        int selectAnswer;
        int find;
        int select;
    };
    const Case cases[] = {
        {0, 0x9F, 0x90, 0, 0},      {0, 0x80, 0x81, 0, 0},      {1, 0x9F, 0x90, 0, 0},
        {1, 0x80, 0x81, -103, -104}, {2, 0x80, 0x81, 0, 0},     {0, 0x81, 0x80, -103, -104},
        {0, 0x01, 0x01, -103, -104}, {0, 0x90, 0x9F, -103, -104},
    };
    MakeReader();
    ASSERT_EQ(reader_->OpenPort(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " find " << c.findAnswer << " select " << c.selectAnswer);
        EXPECT_EQ(reader_->SetTakeOffMode(c.mode), 1);
        Port().findAnswer = c.findAnswer;
        Port().selectAnswer = c.selectAnswer;
        EXPECT_EQ(reader_->FindCard(), c.find);
        EXPECT_EQ(reader_->SelectCard(), c.select);
    }
}

// ---- The plain read ---------------------------------------------------------------------------------

class ReadCardTest : public ReaderTest {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on an open
    // port. The 0xEE fill makes bytes the reader never wrote stand out from card data.
    void SetUp() override {
        ReaderTest::SetUp();
        MakeReader();
        ASSERT_EQ(reader_->OpenPort(), 1);
        record_.assign(kCardRecordSize, 0xEE);
    }
    int Read() { return reader_->ReadCard(CardRecord(record_.data(), kCardRecordSize)); }
    const std::uint8_t* Text() const { return record_.data() + kCardTextOffset; }
    const std::uint8_t* Photo() const { return record_.data() + kCardPhotoOffset; }

    std::vector<std::uint8_t> record_;
};

// The record is 4 unused bytes, 256 of text and 1024 of photo, 1284 in all. The SDK delivers text
// and photo as files, so the test checks both the bytes read back and the paths and permissions of
// those files.
TEST_F(ReadCardTest, ReadsTextAndPhotoBackFromOwnerOnlyResultFiles) {
    // A result file left readable by others from before is narrowed too.
    { std::ofstream(ResultFile("ID_result.dat")) << "old"; }
    fs::permissions(ResultFile("ID_result.dat"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    ASSERT_EQ(Read(), 0);
    EXPECT_TRUE(AllEqual(record_.data(), kCardTextOffset, 0xEE));  // bytes 0..3 carry no data
    EXPECT_TRUE(HoldsPattern(Text(), kCardTextSize, standin::TextByte));
    EXPECT_TRUE(HoldsPattern(Photo(), kCardPhotoSize, standin::PhotoByte));
    EXPECT_EQ(Port().lastTextPath, ResultFile("ID_result.dat").string());
    EXPECT_EQ(Port().lastPhotoPath, ResultFile("ID_result.wlt").string());
    EXPECT_EQ(PermissionsOf(ResultFile("ID_result.dat")), kOwnerOnly);
    EXPECT_EQ(PermissionsOf(ResultFile("ID_result.wlt")), kOwnerOnly);
}

// Text and photo are judged separately: a bad photo gives -105 but leaves good text in the record,
// and the other way round. In the byte counts, -1 makes the SDK write no file and -2 stands for a
// missing one. A file must have exactly the expected size, so a photo of 1023 bytes fails just as
// one of 5000 does.
TEST_F(ReadCardTest, WrongLengthsAndBadResultFilesGiveMinus105WithoutReadingPastThem) {
    struct Case {
        const char* what;
        int answer = 0x90;
        unsigned textLength = 256;
        unsigned photoLength = 1024;
        int textBytes = 256;
        int photoBytes = 1024;
        bool textGood = true;   // the text part of the record holds the card's text afterwards
        bool photoGood = true;
    };
    const Case cases[] = {
        {.what = "read refused", .answer = 0x41, .textGood = false, .photoGood = false},
        {.what = "text length 255", .textLength = 255, .textGood = false},
        {.what = "text length 1024", .textLength = 1024, .textGood = false},
        {.what = "photo length 256", .photoLength = 256, .photoGood = false},
        {.what = "photo length 4096", .photoLength = 4096, .photoGood = false},
        {.what = "text file missing", .textBytes = -2, .textGood = false},
        {.what = "text file shorter", .textBytes = 100, .textGood = false},
        {.what = "text file longer", .textBytes = 300, .textGood = false},
        {.what = "photo file missing", .photoBytes = -2, .photoGood = false},
        {.what = "photo file shorter", .photoBytes = 1023, .photoGood = false},
        {.what = "photo file longer", .photoBytes = 5000, .photoGood = false},
        // The SDK claims success but writes nothing: the previous card's files must not pass.
        {.what = "files not written", .textBytes = -1, .photoBytes = -1, .textGood = false, .photoGood = false},
    };
    ASSERT_EQ(Read(), 0);  // leaves a complete previous card in the result files
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Port().readAnswer = c.answer;
        Port().textLength = c.textLength;
        Port().photoLength = c.photoLength;
        Port().textFileBytes = c.textBytes;
        Port().photoFileBytes = c.photoBytes;
        // Refilled for each case, or the text and photo of the case before would pass for a new
        // result.
        record_.assign(kCardRecordSize, 0xEE);
        EXPECT_EQ(Read(), -105);
        EXPECT_EQ(HoldsPattern(Text(), kCardTextSize, standin::TextByte), c.textGood);
        // A failed pattern match alone would also allow a part copy. The fill must be intact, so a
        // short file of 100 bytes may not leave its 100 bytes in the record.
        if (!c.textGood) {
            EXPECT_TRUE(AllEqual(Text(), kCardTextSize, 0xEE));
        }
        EXPECT_EQ(HoldsPattern(Photo(), kCardPhotoSize, standin::PhotoByte), c.photoGood);
        if (!c.photoGood) {
            EXPECT_TRUE(AllEqual(Photo(), kCardPhotoSize, 0xEE));
        }
    }
}

// The data folder is fixed at construction: the settings return at the end of the inner block, yet
// the folder stays empty. Opening the port does not depend on it, but a plain read has nowhere to
// put its files and fails.
TEST_F(ReadCardTest, WithoutACommonDataFolderNothingIsWrittenAnywhere) {
    reader_.reset();
    {
        test::ScopedSetting noAppData("NORVEX40_APPDATA", std::nullopt);
        test::ScopedSetting noXdg("XDG_DATA_HOME", std::nullopt);
        test::ScopedSetting noHome("HOME", std::nullopt);
        MakeReader();
    }
    EXPECT_EQ(reader_->ReaderFolder(), "");
    ASSERT_EQ(reader_->OpenPort(), 1);
    // The counter is compared before and after, because -105 alone does not tell a read that was
    // never requested from one whose files were rejected.
    const int reads = Port().readsToFile;
    EXPECT_EQ(Read(), -105);
    EXPECT_EQ(Port().readsToFile, reads);
}

// ---- The read with fingerprints ------------------------------------------------------------------

class FingerprintReadTest : public ReaderTest {
protected:
    // The record starts as zeros, so the checks on its last 1024 bytes catch any fingerprint byte
    // that ends up there instead of in the files.
    void SetUp() override {
        ReaderTest::SetUp();
        MakeReader();
        ASSERT_EQ(reader_->OpenPort(), 1);
        record_.assign(kFingerprintRecordSize, 0);
        photo_ = (Scratch() / "photo.bmp").string();
        fp1_ = (Scratch() / "fp1.dat").string();
        fp2_ = (Scratch() / "fp2.dat").string();
    }
    // Both outputs are preset so that a failed call can be recognised. The flag starts at 7, a
    // value distinct from the 0 and 1 that successful reads give.
    int Read(const char* photo, const char* fp1, const char* fp2) {
        length_ = 0;
        flag_ = 7;
        return reader_->ReadCardWithFingerprints(FingerprintRecord(record_.data(), kFingerprintRecordSize), &length_,
                                                 photo, &flag_, fp1, fp2);
    }
    int Read() { return Read(photo_.c_str(), fp1_.c_str(), fp2_.c_str()); }

    std::vector<std::uint8_t> record_;
    int length_ = 0;
    char flag_ = 0;
    std::string photo_, fp1_, fp2_;
};

// The length is 4 + 256 + 1024 for the card record plus 1024 for the fingerprints, 2308 in all.
// The fingerprints themselves go only to the two files, half each, while their part of the record
// stays zero.
TEST_F(FingerprintReadTest, TwoFingerprintsGive2308BytesWithAZeroTailAndTwo512ByteFiles) {
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(length_, 2308);
    EXPECT_EQ(flag_, 1);
    EXPECT_TRUE(HoldsPattern(record_.data() + kCardTextOffset, kCardTextSize, standin::TextByte));
    EXPECT_TRUE(HoldsPattern(record_.data() + kCardPhotoOffset, kCardPhotoSize, standin::PhotoByte));
    EXPECT_TRUE(AllEqual(record_.data() + kCardRecordSize, kFingerprintSize, 0));

    const auto first = test::ReadFileBytes(fp1_);
    const auto second = test::ReadFileBytes(fp2_);
    ASSERT_EQ(first.size(), 512u);
    ASSERT_EQ(second.size(), 512u);
    EXPECT_TRUE(HoldsPattern(first.data(), 512, standin::FingerprintByte));
    // The second file continues the pattern at index 512, which shows that the 1024 bytes were
    // split in the middle and not written twice.
    EXPECT_TRUE(HoldsPattern(second.data(), 512, standin::FingerprintByte, 512));

    // The encoded photo for the decoder, and the decoded one moved to the host's path.
    EXPECT_EQ(Decoder().lastPath, ResultFile("ID_result.wlt").string());
    EXPECT_EQ(Decoder().lastMode, 2);
    const auto bmp = test::ReadFileBytes(photo_);
    ASSERT_EQ(bmp.size(), standin::kBmpSize);
    EXPECT_TRUE(HoldsPattern(bmp.data() + bmp.size() - kCardPhotoSize, kCardPhotoSize, standin::PhotoByte));
    EXPECT_FALSE(fs::exists(ResultFile("ID_result.bmp")));

    for (const fs::path& p : {fs::path(fp1_), fs::path(fp2_), fs::path(photo_), ResultFile("ID_result.wlt")}) {
        EXPECT_EQ(PermissionsOf(p), kOwnerOnly) << p;
    }
}

// Only 1024 bytes count as two fingerprints. Any other length, even 512 or one byte off, is not an
// error: the read returns 0 with length 1284 and flag 0, and the photo is still delivered.
TEST_F(FingerprintReadTest, OtherFingerprintLengthsGiveTheCardRecordAlone) {
    for (unsigned length : {0u, 512u, 1023u, 1025u, 4096u}) {
        SCOPED_TRACE(length);
        Port().fpLength = length;
        // An existing photo is not replaced, so one left from the previous round would satisfy the
        // check below without a new one being moved.
        fs::remove(photo_);
        ASSERT_EQ(Read(), 0);
        EXPECT_EQ(length_, 1284);
        EXPECT_EQ(flag_, 0);
        EXPECT_TRUE(AllEqual(record_.data() + kCardRecordSize, kFingerprintSize, 0));
        EXPECT_FALSE(fs::exists(fp1_));
        EXPECT_FALSE(fs::exists(fp2_));
        EXPECT_TRUE(fs::exists(photo_));
    }
}

// Paths too short to be used do not fail the read, and length and flag still report the
// fingerprints. The current directory is the scratch folder during the call, so a relative name
// that was used after all would show up there.
TEST_F(FingerprintReadTest, ShortPathsLeaveThePhotoInTheReaderFolderAndWriteNoFingerprints) {
    const fs::path cwd = fs::current_path();
    fs::current_path(Scratch());
    const int result = Read("p.bm", "f1", "");
    // Restored before the first ASSERT, which could otherwise leave the whole process in a folder
    // that is about to be removed.
    fs::current_path(cwd);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(length_, 2308);
    EXPECT_EQ(flag_, 1);
    EXPECT_TRUE(fs::exists(ResultFile("ID_result.bmp")));
    EXPECT_EQ(PermissionsOf(ResultFile("ID_result.bmp")), kOwnerOnly);
    EXPECT_FALSE(fs::exists(Scratch() / "p.bm"));
    EXPECT_FALSE(fs::exists(Scratch() / "f1"));

    // Null paths behave as absent ones.
    EXPECT_EQ(Read(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(length_, 2308);
}

// A taken target does not fail the read. The decoded photo stays in the reader folder, and the
// host's file keeps its size, far below that of a bitmap.
TEST_F(FingerprintReadTest, AnExistingPhotoFileIsNotReplaced) {
    { std::ofstream(photo_) << "host's own file"; }
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(test::ReadFileBytes(photo_).size(), std::string("host's own file").size());
    EXPECT_TRUE(fs::exists(ResultFile("ID_result.bmp")));
}

// The photo file is an extra: without it the read still returns 0. In the second part the decoder
// reports success but writes nothing, so the stale bitmap must be removed before decoding or it
// would be moved out as this card's photo.
TEST_F(FingerprintReadTest, ADecoderThatFailsOrWritesNothingMovesNoPhoto) {
    Decoder().answer = 0;
    ASSERT_EQ(Read(), 0);
    EXPECT_FALSE(fs::exists(photo_));

    // A decoded photo of an earlier card is not handed out for this one.
    Decoder().answer = 1;
    Decoder().writeBmp = 0;
    { std::ofstream(ResultFile("ID_result.bmp")) << "earlier card"; }
    ASSERT_EQ(Read(), 0);
    EXPECT_FALSE(fs::exists(photo_));
    EXPECT_FALSE(fs::exists(ResultFile("ID_result.bmp")));
}

// Text and photo lengths must match exactly here, unlike the fingerprint length. One wrong length
// rejects the whole read, outputs are not set, and no file reaches the host's paths.
TEST_F(FingerprintReadTest, BadAnswersAndLengthsGiveMinus105AndNoFiles) {
    struct Case {
        const char* what;
        int answer = 0x90;
        unsigned text = 256;
        unsigned photo = 1024;
    };
    const Case cases[] = {
        {.what = "read refused", .answer = 0x41},
        {.what = "text 255", .text = 255},
        {.what = "text 2000", .text = 2000},
        {.what = "photo 1023", .photo = 1023},
        {.what = "photo 1025", .photo = 1025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Port().fpAnswer = c.answer;
        Port().fpTextLength = c.text;
        Port().fpPhotoLength = c.photo;
        EXPECT_EQ(Read(), -105);
        EXPECT_EQ(length_, 0);
        EXPECT_EQ(flag_, 7);
        EXPECT_FALSE(fs::exists(photo_));
        EXPECT_FALSE(fs::exists(fp1_));
    }
}

// LoadSdk accepts this variant, so the read itself must notice the missing function. It does so
// before asking the SDK for anything, which the zero read counter shows.
TEST_F(FingerprintReadTest, WithoutTheFingerprintFileFunctionNothingIsRead) {
    reader_.reset();
    test::ScopedSetting dir("NORVEX40_IDCARD_SDK_DIR", test::StandinFolder(test::kSdkWithoutFpToFile));
    // The counters must come from the library this reader loads, and Port() belongs to the full
    // SDK.
    test::Standin variant(test::StandinFolder(test::kSdkWithoutFpToFile));
    MakeReader();
    ASSERT_EQ(reader_->LoadSdk(), 0);
    ASSERT_EQ(reader_->OpenPort(), 1);
    EXPECT_EQ(Read(), -105);
    EXPECT_EQ(variant.port().readsFp, 0);
    EXPECT_EQ(variant.port().unusedCalls, 0);
}

// ---- SAM ID and destruction ----------------------------------------------------------------------

TEST_F(ReaderTest, SamIdIsFormattedFromItsFiveLittleEndianValues) {
    struct Case {
        std::array<std::uint8_t, 16> id;
        const char* text;
    };
    const Case cases[] = {
        {{1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}, "0102000000030000040000000005"},
        {{0x34, 0x12, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x3F, 0x42, 0x0F, 0x00, 0xFF, 0xFF, 0xFF, 0x7F},
         "4660-13054198969999992147483647"},
        {{0, 0x80, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80},
         "-32768-32768-2147483648-2147483648-2147483648"},
    };
    MakeReader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::copy(c.id.begin(), c.id.end(), Port().samId);
        // Filled with x and 8 bytes longer than allowed, so the end of the string can only come
        // from the reader, and text that is too long is still measured inside the buffer.
        char text[kSamIdTextSize + 8];
        std::fill(std::begin(text), std::end(text), 'x');
        EXPECT_EQ(reader_->GetSamId(text, 0), 0);
        EXPECT_STREQ(text, c.text);
        // The smallest values give the longest text: 6 + 6 + 3 * 11 = 45 characters and the
        // terminator.
        EXPECT_LE(std::strlen(text) + 1, kSamIdTextSize);
        EXPECT_EQ(Port().portOpen, 0);  // opened for the call and closed again
    }
    EXPECT_EQ(Port().opens, 3);
    EXPECT_EQ(Port().closes, 3);
    EXPECT_EQ(Sim().NowUs(), 3 * 20'000u);
}

// The first call opens the port, is refused by the SDK and closes again. In the second the port
// never opens, so the SDK is not asked and samIds stays at 1.
TEST_F(ReaderTest, SamIdFailsWhenTheSdkRefusesOrThePortDoesNotOpen) {
    MakeReader();
    char text[kSamIdTextSize] = "unchanged";
    Port().samAnswer = 0x41;
    EXPECT_EQ(reader_->GetSamId(text, 0), -1);
    EXPECT_STREQ(text, "unchanged");

    Module().mode = CardModuleMode::kAbsent;
    EXPECT_EQ(reader_->GetSamId(text, 0), -1);
    EXPECT_EQ(Port().samIds, 1);
    EXPECT_EQ(Port().closes, 2);  // closed even when it never opened
}

TEST_F(ReaderTest, DestructionClosesThePort) {
    MakeReader();
    ASSERT_EQ(reader_->OpenPort(), 1);
    // The fixture's own handle keeps the library loaded, so its counters can still be read once
    // the reader is gone.
    reader_.reset();
    EXPECT_EQ(Port().closes, 1);
    EXPECT_EQ(Port().portOpen, 0);
}

}  // namespace
}  // namespace n40
