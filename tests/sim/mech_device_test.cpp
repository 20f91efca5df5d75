// The mechanics end to end through the simulator's device files: the NORVEX40_SIM sheet items, a
// motor move polled over the wire on the virtual clock, and a scan whose lines a bulk read waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/mech.h"
#include "sim/wire.h"
#include "support/sim_fixture.h"

namespace n40::test {
namespace {

using ::testing::HasSubstr;

class MechDeviceTest : public SimFixture {
protected:
    bool Registers(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> pairs) {
        std::vector<std::uint8_t> data;
        for (const auto& [reg, value] : pairs) {
            data.push_back(reg);
            data.push_back(value);
        }
        return wire_.Write(0x83, 0, data).ok;
    }
    bool Announce(bool toChip, std::uint32_t address, std::uint32_t count) {
        std::vector<std::uint8_t> d;
        for (std::uint32_t v : {address, count}) {
            for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return wire_.Write(0x82, toChip ? 1 : 0, d).ok;
    }
    // A slope of four equal entries (pixel periods) into both tables.
    void Slopes(std::uint16_t entry) {
        for (std::uint32_t address : {0x10000000u, 0x1000C000u}) {
            ASSERT_TRUE(Announce(true, address, 8));
            std::vector<std::uint8_t> bytes;
            for (int i = 0; i < 4; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(entry));
                bytes.push_back(static_cast<std::uint8_t>(entry >> 8));
            }
            ASSERT_TRUE(wire_.BulkWrite(bytes).ok);
        }
        ASSERT_TRUE(Registers({{0x06, 0x40}, {0x0B, 0x00}, {0x1C, 0}, {0xA0, 0x09}, {0xA4, 0}, {0xA5, 4}, {0xAE, 0}, {0xAF, 4}}));
    }

    Wire wire_;
};

TEST_F(MechDeviceTest, SettingPutsSheetsIntoEveryFeederAndRejectsBadFiles) {
    std::string error;
    ASSERT_TRUE(Sim().Configure("rx410@0;business-card@2;sheets=white, card", &error)) << error;
    for (int index : {0, 2}) {
        sim::ScanMechanics* m = sim::FindScanMechanics(*Sim().Scanner(index));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->feeder().Count(), 2u);
        EXPECT_EQ(m->feeder().Current()->kind(), sim::Sheet::Kind::kWhite);
    }
    ASSERT_TRUE(Sim().Configure("rx640", &error));
    EXPECT_EQ(sim::FindScanMechanics(*Sim().Scanner(0))->feeder().Count(), 0u) << "empty unless configured";

    for (const char* bad : {"rx410;sheets=white,/nonexistent/page.png", "rx410;sheets=white,,chart",
                            "rx410;page=/nonexistent/x.pnm@9999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Sim().Configure(bad, &error));
        EXPECT_THAT(error, HasSubstr("'")) << error;
        ASSERT_NE(Sim().Scanner(0), nullptr);
        EXPECT_EQ(Sim().Scanner(0)->family(), sim::Family::kRX640) << "the farm stays as it was";
    }
}

TEST_F(MechDeviceTest, MoveAndScanOverTheWire) {
    ASSERT_TRUE(Sim().Configure("rx410;sheets=white", nullptr));
    ASSERT_TRUE(wire_.Open(0));
    EXPECT_EQ(wire_.Register(0x101).value_or(0) & 0x49, 0x48) << "no paper, buffer empty, motor stopped";

    // 1000 pixel periods per microstep (333 us), 2 microsteps per pulse: 0.5 inch in 100 ms.
    Slopes(1000);
    ASSERT_TRUE(Registers({{0x02, 0x00}, {0x3D, 0}, {0x3E, 0x01}, {0x3F, 0x2C}, {0x02, 0x10}, {0x0F, 0xFF}}));
    const std::uint64_t start = Sim().NowUs();
    int polls = 0;
    while ((wire_.Register(0x101).value_or(0) & 0x01) && ++polls < 10000) {
    }
    EXPECT_NEAR(static_cast<double>(Sim().NowUs() - start), 300 * 1000 / 3.0, 1000.0);
    EXPECT_EQ(wire_.Register(0x101).value_or(0xFF) & 0x08, 0) << "paper at the sensor";

    // A gray scan of 4 lines of 1000 pixels at 300 dpi (averaging 2) from sensor pixel 200.
    ASSERT_TRUE(Registers({{0x80, 0}, {0x81, 31}, {0x82, 0}, {0x83, 0}, {0x84, 131}, {0x85, 0}, {0x86, 0x04}, {0x87, 0x6B},
                           {0x2C, 0x02}, {0x2D, 0x58}, {0x25, 0}, {0x26, 0}, {0x27, 4}, {0x7D, 0}, {0x7E, 0x11},
                           {0x7F, 0x94}, {0x04, 0x10}, {0x3D, 0}, {0x3E, 0}, {0x3F, 0}, {0x03, 0x10}}));
    Slopes(2250);  // held speed: one pulse per line of 4500 pixel periods
    ASSERT_TRUE(Registers({{0x02, 0x10}, {0x01, 0x01}, {0x0F, 0xFF}}));
    ASSERT_TRUE(Announce(false, 0x10000000, 4000));
    std::vector<std::uint8_t> image(4000);
    const Outcome read = wire_.BulkRead(&image);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.transferred, 4000u);
    const sim::ScanRecord& r = sim::FindScanMechanics(*Sim().Scanner(0))->LastScan();
    EXPECT_EQ(r.pixels, 1000u);
    EXPECT_EQ(r.averaging, 2);
    // White paper under the lamp, with the front end's gains still at their power-on 0 (half scale).
    for (std::size_t i = 0; i < image.size(); i += 97) {
        EXPECT_GT(image[i], 80) << i;
        EXPECT_LT(image[i], 135) << i;
    }
    EXPECT_EQ(wire_.Register(0x101).value_or(0) & 0x50, 0x50) << "finished and empty";
}

}  // namespace
}  // namespace n40::test
