// Reference file names for every engine, the layouts, writing and replacing, dark bias, two-sided shift.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/reference_files.h"
#include "norvex40.h"
#include "platform/platform.h"
#include "support/driver_fixture.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Pins down how reference files are named, sized, adjusted and written. The plain tests work on
// literal values in memory. The fixture tests attach a simulated RX410 and pass its Parts() to
// WriteReferenceFile, then read the data folder back byte by byte. Notices to the user are caught
// in a list, so that a write can be judged by its return value, by what lies in the folder and by
// what the user was told.
TEST(ReferenceFileNames, KindModeSideMarkAndCode) {
    using K = ReferenceKind;
    using M = ReferenceMode;
    using S = ReferenceSides;
    struct Case {
        ReferenceId id;
        const char* name;
    };
    // A name is put together from PixOff or PixGan, the mode (nothing for colour), "Dual" for two
    // sides, a "2" for the mark and then the code. The mark and the code run together: white,
    // colour, one side, marked, code 12 gives "PixGan" + "2" + "12", so PixGan212.dat does not
    // mean a code of 212.
    const Case cases[] = {
        {{K::kDark, M::kColour, S::kOne, false, 3}, "PixOff3.dat"},            // RX410, RX640, RX720P
        {{K::kWhite, M::kGray, S::kOne, false, 6}, "PixGanTrueGray6.dat"},     // RX410, "Business Card"
        {{K::kWhite, M::kInfrared, S::kOne, false, 3}, "PixGanIR3.dat"},       // RX410, RX640
        {{K::kDark, M::kInfrared, S::kOne, false, 6}, "PixOffIR6.dat"},
        {{K::kDark, M::kGray, S::kTwo, false, 6}, "PixOffTrueGrayDual6.dat"},  // Norvex40, RX720P
        {{K::kWhite, M::kColour, S::kTwo, false, 3}, "PixGanDual3.dat"},
        {{K::kWhite, M::kColour, S::kOne, true, 12}, "PixGan212.dat"},         // PageRider
        {{K::kDark, M::kGray, S::kOne, true, 3}, "PixOffTrueGray23.dat"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReferenceFileBaseName(c.id), c.name);
    // A code of -1 yields an empty name, not "PixOff-1.dat".
    EXPECT_EQ(ReferenceFileBaseName({K::kDark, M::kColour, S::kOne, false, -1}), "");
}

TEST(ReferenceFileLayouts, SizesAreSixTwelveAndFourN) {
    // The leading 2 in each product is the bytes of a 16-bit value. For n = 1680 the three layouts
    // come to 10080, 20160 and 6720 bytes.
    constexpr std::size_t n = 1680;
    EXPECT_EQ(2 * ArrayCount(ReferenceLayout::kThreeArraysOneSide) * ValuesPerArray(ReferenceLayout::kThreeArraysOneSide, n), 6 * n);
    EXPECT_EQ(2 * ArrayCount(ReferenceLayout::kThreeArraysTwoSides) * ValuesPerArray(ReferenceLayout::kThreeArraysTwoSides, n),
              12 * n);
    EXPECT_EQ(2 * ArrayCount(ReferenceLayout::kOneArrayTwoSides) * ValuesPerArray(ReferenceLayout::kOneArrayTwoSides, n), 4 * n);
}

TEST(ReferenceValues, DarkBiasAddsAndStopsAtTheTop) {
    std::vector<std::uint16_t> v = {0, 512, 65000, 65535};
    // 65000 + 1024 = 66024 does not fit in 16 bits; wrapped round it would be 488, a dark value
    // near black, so the sum has to stop at 65535.
    AddDarkBias(v.data(), v.size(), 1024);
    EXPECT_THAT(v, ElementsAre(1024, 1536, 65535, 65535));
    AddDarkBias(v.data(), v.size(), 0);
    EXPECT_THAT(v, ElementsAre(1024, 1536, 65535, 65535));
}

TEST(ReferenceValues, TwoSidedShiftKeepsEachSidesFirstValueTwice) {
    // Each side measured a ramp 0, 1, 2, ...: stored as 0, 0, 1, 2, ... (last value dropped).
    std::vector<std::uint16_t> v = {0, 1, 2, 3, 0, 1, 2, 3};
    // The 4 is the length of one side, not of the whole vector. Index 4 must keep the second
    // side's own 0; one shift over all eight values would carry a 3 into it from the first side.
    ShiftSidesUp(v.data(), 4);
    EXPECT_THAT(v, ElementsAre(0, 0, 1, 2, 0, 0, 1, 2));
}

class ReferenceFileWriteTest : public test::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        AddScanner(0, sim::Family::kRX410);
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
        // The hook holds a pointer to this fixture, so it must be taken out again before the
        // fixture goes.
        platform::SetNoticeHooks({[this](const char* text, const char* caption) {
                                      boxes_.push_back(std::string(caption) + ": " + text);
                                  },
                                  {}});
    }
    void TearDown() override {
        // Cleared before the base class is torn down, since a notice raised later would append to
        // a list that no longer exists.
        platform::SetNoticeHooks({});
        DriverFixture::TearDown();
    }
    // Spelled out by hand and not taken from Parts().folder, so that the tests compare two
    // independent sources.
    fs::path Folder() const { return dataFolder_.path() / "vantro" / "scanner" / "RX410U"; }
    // The names in the data folder, sorted.
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Folder())) names.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order; unsorted, the comparisons with literal lists
        // would depend on the file system.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> boxes_;
};

TEST_F(ReferenceFileWriteTest, NamesLieInTheDataFolder) {
    char name[kMaxPath];
    ASSERT_TRUE(ReferenceFileName(Parts().folder, {ReferenceKind::kDark, ReferenceMode::kColour, ReferenceSides::kOne, false, 3}, name));
    EXPECT_EQ(fs::path(name), Folder() / "PixOff3.dat");
}

TEST_F(ReferenceFileWriteTest, ArraysOneAfterTheOtherLittleEndianAndReplaced) {
    const fs::path path = Folder() / "PixGan3.dat";
    // Most values have differing high and low bytes, so a swapped byte order shows: 0x0102 must be
    // stored as 02 01.
    const std::uint16_t a[] = {0x0102, 0xFF00};
    const std::uint16_t b[] = {0x0304, 0x0001};
    const std::uint16_t c[] = {0xA0B0, 0x1234};
    const std::uint16_t* arrays[] = {a, b, c};
    ASSERT_EQ(WriteReferenceFile(Parts(), path.c_str(), arrays, 3, 2), 1);
    EXPECT_THAT(test::ReadFileBytes(path), ElementsAre(0x02, 0x01, 0x00, 0xFF, 0x04, 0x03, 0x01, 0x00, 0xB0, 0xA0, 0x34, 0x12));

    // An existing file is replaced, here by a one-array file; nothing else is left in the folder.
    const std::uint16_t* one[] = {c};
    // The new content is shorter, 4 bytes after 12. Writing over the old file without cutting it
    // would leave 8 stale bytes at the end.
    ASSERT_EQ(WriteReferenceFile(Parts(), path.c_str(), one, 1, 2), 1);
    EXPECT_THAT(test::ReadFileBytes(path), ElementsAre(0xB0, 0xA0, 0x34, 0x12));
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"PixGan3.dat"});
    EXPECT_TRUE(boxes_.empty());
}

// Links planted where a writer of fixed temporary names would write: at "NAME.tmp" (dangling or not)
// and at the name itself. The writer writes through none of them; the reference becomes a plain
// file and the links' targets stay as they were.
TEST_F(ReferenceFileWriteTest, PlantedLinksAreNeitherFollowedNorLeftAsTheReference) {
    const fs::path path = Folder() / "PixOff3.dat";
    const fs::path target = dataFolder_.path() / "victim";
    { std::ofstream(target, std::ios::binary) << "keep"; }
    fs::create_symlink(target, fs::path(path.string() + ".tmp"));
    fs::create_symlink(target, path);
    // This link dangles: opening it for writing would create "nowhere", which is checked below.
    fs::create_symlink(dataFolder_.path() / "nowhere", Folder() / "PixGan3.dat.tmp");
    const std::uint16_t v[] = {0x0201};
    const std::uint16_t* arrays[] = {v, v, v};
    ASSERT_EQ(WriteReferenceFile(Parts(), path.c_str(), arrays, 3, 1), 1);
    ASSERT_EQ(WriteReferenceFile(Parts(), (Folder() / "PixGan3.dat").c_str(), arrays, 3, 1), 1);
    EXPECT_EQ(test::ReadFileBytes(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(dataFolder_.path() / "nowhere"));
    for (const char* name : {"PixOff3.dat", "PixGan3.dat"}) {
        EXPECT_FALSE(fs::is_symlink(Folder() / name)) << name;
        EXPECT_THAT(test::ReadFileBytes(Folder() / name), ElementsAre(1, 2, 1, 2, 1, 2)) << name;
    }
    // The two ".tmp" links are still there because the writer neither uses nor clears away those
    // names.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"PixGan3.dat", "PixGan3.dat.tmp", "PixOff3.dat",
                                                       "PixOff3.dat.tmp"}));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ReferenceFileWriteTest, AFileThatCannotBeCreatedShowsFileErrorAndKeepsTheOldOne) {
    const fs::path path = Folder() / "PixOff6.dat";
    const std::uint16_t v[] = {7};
    const std::uint16_t* arrays[] = {v, v, v};
    ASSERT_EQ(WriteReferenceFile(Parts(), path.c_str(), arrays, 3, 1), 1);
    const std::uint16_t w[] = {9};
    const std::uint16_t* other[] = {w, w, w};
    // Something in the way of the new file: it cannot take its place, and nothing is left behind.
    const fs::path blocked = Folder() / "PixGan6.dat";
    // The subfolder keeps the directory from being empty, so a plain remove cannot clear it out of
    // the way either.
    fs::create_directories(blocked / "inside");
    EXPECT_EQ(WriteReferenceFile(Parts(), blocked.c_str(), other, 3, 1), 0);
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"PixGan6.dat", "PixOff6.dat"}));
    EXPECT_THAT(test::ReadFileBytes(path), ElementsAre(7, 0, 7, 0, 7, 0));
    // A missing parent folder is not created on the way; the write just fails.
    EXPECT_EQ(WriteReferenceFile(Parts(), (Folder() / "missing" / "PixOff6.dat").c_str(), other, 3, 1), 0);
    EXPECT_EQ(WriteReferenceFile(Parts(), nullptr, other, 3, 1), 0);
    // One box for each failed write: the blocked name, the missing folder and the null path.
    EXPECT_THAT(boxes_, ElementsAre("Error: File Error", "Error: File Error", "Error: File Error"));
}

}  // namespace
}  // namespace n40
