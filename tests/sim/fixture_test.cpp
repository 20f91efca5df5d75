// The shared test helpers: trace formatting and the temporary data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/sim_fixture.h"
#include "sim/wire.h"

namespace n40::test {
namespace {

using ::testing::ElementsAre;

// Checks how wire requests are rendered as trace text, what state a simulator test starts from,
// and how a temporary data folder sets and then restores its environment variable.
class FixtureTest : public SimFixture {};

TEST_F(FixtureTest, FormatsTraceLinesCompactly) {
    AddScanner(1);
    Wire wire;
    ASSERT_TRUE(wire.Open(1));
    wire.Write(0x183, 0, {0x01, 0x05});
    wire.Read(0x8E, 0x0322, 2);
    wire.Write(0x83, 0xE060, {0x34});
    wire.Write(0x99, 0, {});
    wire.Close();
    EXPECT_THAT(FormatTrace(Trace(), TraceFilter::kAll),
                ElementsAre("OPEN 1", Out(0x183, 0, {0x01, 0x05}), In(0x8E, 0x0322, 2), "OUT 0x83 idx 0xE060 [34]",
                            "OUT 0x99 idx 0 [] FAIL", "CLOSE 1"));
    // The list above builds some of its expected lines with these same helpers, so the literals
    // here pin the format itself.
    EXPECT_EQ(Out(0x183, 0, {0x01, 0x05}), "OUT 0x183 idx 0 [01 05]");
    EXPECT_EQ(In(0x8E, 0x0322, 2), "IN 0x8E idx 0x0322 len 2");
}

TEST_F(FixtureTest, StartsEachTestWithAnEmptyActiveSimulator) {
    EXPECT_TRUE(Sim().IsActive());
    EXPECT_EQ(Sim().Scanner(0), nullptr);
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(Sim().NowUs(), 0u);
}

TEST(TempDataFolderTest, SetsTheSettingAndCleansUp) {
    const char* before = std::getenv("NORVEX40_APPDATA");
    // Copied now, because the pointer from getenv may no longer be valid once the variable
    // changes.
    const std::string previous = before ? before : "";
    std::filesystem::path made;
    {
        TempDataFolder a;
        TempDataFolder b;
        made = a.path();
        EXPECT_TRUE(std::filesystem::is_directory(a.path()));
        EXPECT_NE(a.path(), b.path());
        // Both folders are alive here, and the one made last is in force.
        EXPECT_EQ(std::getenv("NORVEX40_APPDATA"), b.str());
        std::ofstream(a.path() / "file.dat") << "x";
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    const char* after = std::getenv("NORVEX40_APPDATA");
    // Presence is compared first, so a variable that was unset must be unset again, not left
    // empty.
    EXPECT_EQ(after != nullptr, before != nullptr);
    if (after) {
        EXPECT_EQ(previous, after);
    }
}

}  // namespace
}  // namespace n40::test
