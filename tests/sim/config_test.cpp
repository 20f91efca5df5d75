// The NORVEX40_SIM setting: what farm each value builds, and which values are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/sim_fixture.h"
#include "sim/wire.h"

namespace n40::test {
namespace {

using ::testing::HasSubstr;

// Feeds setting strings to Configure and compares the resulting farm with a one-line text. Farm
// builds that text by opening every index through the device files, so a device counts only if a
// client could reach it. Accepted settings replace the whole farm, clock and trace, while refused
// ones must leave the earlier farm alone. The last test checks the family names that the settings
// use, without the fixture.
class ConfigTest : public SimFixture {
protected:
    // The farm as seen through the device files: "index:family" for scanners, "index:VID:PID" for
    // other devices (with "/noprobe" when the probe fails, "/dead" when the descriptor fails).
    static std::string Farm() {
        std::string out;
        // The highest index a setting may name is 127, so this walks every slot.
        for (int i = 0; i < 128; ++i) {
            Wire wire;
            if (!wire.Open(i)) continue;
            if (!out.empty()) out += ", ";
            out += std::to_string(i) + ":";
            if (sim::ScannerModel* s = Sim().Scanner(i)) {
                out += sim::FamilyName(s->family());
                continue;
            }
            platform::DeviceDescriptor d{};
            const bool described = wire.Control(platform::kIoctlGetDeviceDescriptor, &d, sizeof d, &d, sizeof d).ok;
            // "04B8:0001" takes 9 characters and a terminator, so 16 is ample.
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04X:%04X", d.usVendorId, d.usProductId);
            out += described ? ids : "dead";
            // A device without a descriptor is not probed, so it reads "dead" and never
            // "dead/noprobe".
            if (described && !wire.Read(0x8E, 0, 1)) out += "/noprobe";
        }
        return out;
    }
};

TEST_F(ConfigTest, BuildsTheFarm) {
    struct Case {
        const char* setting;
        const char* farm;
    };
    // A scanner without "@" goes to index 0, a foreign device without IDs gets 04B8:0001, and
    // letter case, blanks around the parts and empty items do not matter. An empty setting is
    // valid and builds an empty farm.
    const Case cases[] = {
        {"on", "0:rx410"},
        {"1", "0:rx410"},
        {"rx640@2;foreign@0", "0:04B8:0001, 2:rx640"},
        {" Norvex40 @ 5 ; dead@7 ", "5:norvex40, 7:dead"},
        {"PAGERIDER;business-card@1;rx720p@127", "0:pagerider, 1:business-card, 127:rx720p"},
        {"foreign@3:0x1234:ABCD;rx410@4", "3:1234:ABCD, 4:rx410"},
        {";;rx410@9;", "9:rx410"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string error;
        ASSERT_TRUE(Sim().Configure(c.setting, &error)) << error;
        EXPECT_EQ(Farm(), c.farm);
    }
}

TEST_F(ConfigTest, SerialAndBlankEepromApplyToEveryScanner) {
    ASSERT_TRUE(Sim().Configure("rx410@0;rx640@1;serial=NV40-000123", nullptr));
    sim::EepromInfo info;
    for (int i : {0, 1}) {
        ASSERT_TRUE(Sim().Scanner(i)->ReadInfoBlock(&info));
        EXPECT_EQ(info.serial, "NV40-000123");
    }
    // The options stand before the scanner here and after it above; they apply either way. With a
    // blank EEPROM the info block cannot be read, even though a serial was given.
    ASSERT_TRUE(Sim().Configure("eeprom=blank;serial=X;norvex40", nullptr));
    EXPECT_FALSE(Sim().Scanner(0)->ReadInfoBlock(&info));
}

// A malformed setting is refused as a whole with a message, and the farm stays as it was.
TEST_F(ConfigTest, RefusesMalformedItems) {
    struct Case {
        const char* setting;
        const char* message;  // part of the error text
    };
    // "on" and a plain "rx410" both claim index 0, hence "given twice". The long serial has 15
    // characters, one over the limit.
    const Case cases[] = {
        {"rx999", "unknown scanner family 'rx999'"},
        {"rx410@128", "device index"},
        {"rx410@-1", "device index"},
        {"rx410@", "device index"},
        {"rx410@x1", "device index"},
        {"@3", "unknown scanner family"},
        {"on@3", "takes no index"},
        {"foreign", "needs a device index"},
        {"foreign@1:zz:0001", "hexadecimal"},
        {"foreign@1:12345:0001", "hexadecimal"},
        {"foreign@1:1234", "VID:PID"},
        {"rx410:1234:5678", "only foreign and dead"},
        {"rx410@1;rx640@1", "given twice"},
        {"on;rx410", "given twice"},
        {"serial=", "1 to 14"},
        {"serial=123456789012345", "1 to 14"},
        {"eeprom=full", "only 'blank'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Sim().Reset();
        // A lone scanner at index 3 makes a partial build visible: "rx410@1;rx640@1" starts with a
        // valid item, yet no scanner may remain at index 1.
        AddScanner(3, sim::Family::kRX720P);
        std::string error;
        EXPECT_FALSE(Sim().Configure(c.setting, &error));
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_EQ(Farm(), "3:rx720p");
    }
}

TEST_F(ConfigTest, UnknownKeysAreIgnoredWithAWarning) {
    // Warnings go to stderr and not into the error text. The capture is collected before the first
    // assertion, because an early return would leave it running.
    testing::internal::CaptureStderr();
    std::string error;
    const bool ok = Sim().Configure("rx410;colour=3;lamp=chart.png", &error);
    const std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(Farm(), "0:rx410");
    EXPECT_THAT(warnings, HasSubstr("'colour=3'"));
    EXPECT_THAT(warnings, HasSubstr("'lamp=chart.png'"));
}

TEST_F(ConfigTest, ConfigureStartsFromAFreshSimulator) {
    // An occupied slot and a clock that is not at zero give Configure something to clear; without
    // them the checks below would pass trivially.
    AddScanner(5);
    Sim().AdvanceUs(1000);
    ASSERT_TRUE(Sim().Configure("rx640@1", nullptr));
    EXPECT_EQ(Sim().Scanner(5), nullptr);
    EXPECT_EQ(Sim().NowUs(), 0u);
    EXPECT_TRUE(Trace().empty());
}

TEST(FamilyNames, ParseAndNameRoundTrip) {
    for (sim::Family f : {sim::Family::kRX410, sim::Family::kBusinessCard, sim::Family::kRX640,
                          sim::Family::kRX720P, sim::Family::kNorvex40, sim::Family::kPageRider}) {
        sim::Family parsed{};
        ASSERT_TRUE(sim::ParseFamily(sim::FamilyName(f), &parsed));
        EXPECT_EQ(parsed, f);
    }
    sim::Family parsed{};
    EXPECT_TRUE(sim::ParseFamily("Business-Card", &parsed));
    EXPECT_EQ(parsed, sim::Family::kBusinessCard);
    // Letter case is ignored but the hyphen is required, so the spelling with a space is refused
    // here.
    EXPECT_FALSE(sim::ParseFamily("business card", &parsed));
    EXPECT_EQ(sim::ScannerVendorId(), 0x4E34);
}

}  // namespace
}  // namespace n40::test
