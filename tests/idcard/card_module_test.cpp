// Presence, wait and restart of the ID-card module's USB device, against the simulated module.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "idcard_fixture.h"
#include "platform/device_installer.h"
#include "usb/card_module.h"

namespace n40 {
namespace {

using namespace std::string_literals;
using sim::CardModuleMode;

// The multi-string walk on its own: a match anywhere in the list, in any letter case, and nothing
// read past an empty string or the end of what the installer returned.
TEST(HardwareIdList, MatchesAnyStringOfTheListInAnyCase) {
    constexpr std::string_view id = "USB\\Vid_0400&Pid_c35a";
    struct Case {
        const char* what;
        std::string list;
        bool match;
    };
    const Case cases[] = {
        {"only string", "USB\\Vid_0400&Pid_c35a\0\0"s, true},
        {"upper case, second", "USB\\VID_0400&PID_C35A&REV_0100\0USB\\VID_0400&PID_C35A\0\0"s, true},
        {"lower case, third", "usb\\other\0usb\\vid_0400&pid_c35a&rev_0001\0usb\\vid_0400&pid_c35a\0\0"s, true},
        {"last string without its NUL", "USB\\X\0usb\\vid_0400&pid_c35a"s, true},
        {"only a longer ID", "USB\\VID_0400&PID_C35A&REV_0100\0\0"s, false},
        {"only a prefix", "USB\\VID_0400&PID_C35\0\0"s, false},
        {"after the empty string that ends the list", "USB\\X\0\0USB\\VID_0400&PID_C35A\0\0"s, false},
        {"cut inside the ID", "USB\\VID_0400&PID_C3"s, false},
        {"empty list", ""s, false},
        {"another product", "USB\\VID_0400&PID_C35B\0\0"s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::HardwareIdListContains(c.list, id), c.match);
    }
}

class CardModuleTest : public test::CardFixture {};

TEST_F(CardModuleTest, FindsTheModuleInLowerCaseAndNotFirstAmongOtherDevices) {
    Module().otherDevices = {{"USB\\ROOT_HUB30", "USB\\VID_1D6B&PID_0003"}, {"USB\\VID_0400&PID_C35B"}};
    Module().hardwareIds = {"usb\\vid_0400&pid_c35a&rev_0100", "usb\\vid_0400&pid_c35a"};
    EXPECT_EQ(IsCardReaderPresent(), 1);

    Module().mode = CardModuleMode::kAbsent;
    EXPECT_EQ(IsCardReaderPresent(), 0);
}

TEST_F(CardModuleTest, ByDefaultTheModuleComesWithASimulatedRX640) {
    Module().mode = CardModuleMode::kWithScanner;
    AddScanner(0, sim::Family::kRX410);
    EXPECT_EQ(IsCardReaderPresent(), 0);
    AddScanner(3, sim::Family::kRX640);
    EXPECT_EQ(IsCardReaderPresent(), 1);
}

TEST_F(CardModuleTest, WaitGivesUpAfterElevenTestsInVirtualTime) {
    Module().mode = CardModuleMode::kAbsent;
    EXPECT_EQ(WaitForCardReader(), 0);
    // Tests at 0, 1, ..., 10 s; the sleep after the eleventh leaves the 10-second window.
    EXPECT_EQ(Module().listings, 11);
    EXPECT_EQ(Sim().NowUs(), 11'000'000u);
}

TEST_F(CardModuleTest, WaitStopsAtTheFirstTestThatFindsTheModule) {
    Module().mode = CardModuleMode::kAppearsLater;
    Module().appearAtUs = 3'500'000;
    EXPECT_EQ(WaitForCardReader(), 1);
    EXPECT_EQ(Module().listings, 5);  // absent at 0, 1, 2, 3 s; present at 4 s
    EXPECT_EQ(Sim().NowUs(), 4'000'000u);

    Module().listings = 0;
    EXPECT_EQ(WaitForCardReader(), 1);
    EXPECT_EQ(Module().listings, 1);
}

TEST_F(CardModuleTest, RestartReachesOnlyTheFirstMatchingDevice) {
    Module().otherDevices = {{"USB\\VID_1D6B&PID_0002"}};
    RestartCardReader();
    EXPECT_EQ(Module().restarts, 1);
    EXPECT_EQ(Module().otherRestarts, 0);

    // A second module behind the first: only the first is restarted.
    Module().otherDevices = {{"USB\\VID_0400&PID_C35A"}};
    RestartCardReader();
    EXPECT_EQ(Module().restarts, 1);
    EXPECT_EQ(Module().otherRestarts, 1);

    Module().otherDevices.clear();
    Module().mode = CardModuleMode::kAbsent;
    RestartCardReader();
    EXPECT_EQ(Module().restarts, 1);
}

TEST_F(CardModuleTest, AHungModuleAnswersOnlyAfterARestart) {
    Module().mode = CardModuleMode::kHung;
    EXPECT_EQ(IsCardReaderPresent(), 1);
    EXPECT_FALSE(sim::CardModule().Responsive());
    RestartCardReader();
    EXPECT_TRUE(sim::CardModule().Responsive());
}

TEST_F(CardModuleTest, WithoutTheSimulatorTheSystemsDevicesAreAsked) {
    Sim().Deactivate();
    // No machine running the tests has the module attached; the simulated one is not consulted.
    EXPECT_EQ(IsCardReaderPresent(), 0);
    RestartCardReader();
    Sim().Activate();
    EXPECT_EQ(Module().listings, 0);
    EXPECT_EQ(Module().restarts, 0);
}

}  // namespace
}  // namespace n40
