// The model table as hosts read it: every model string opens the simulated scanner of the design it
// names, and the published facts are those of the scanners.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/driver_fixture.h"

namespace n40 {
namespace {

// Reads capability records by index and checks them from three sides. One test feeds a record's
// own simulatorName and name back into the simulator and IO_HasScanner, so the table has to agree
// with what really opens. Another finds six models by name and compares their facts with literal
// values, and the last probes the bounds of the index and the record size. The records come
// through Caps, except in the bounds test, which needs the raw return values.
class ModelTableTest : public test::DriverFixture {};

// A refused index fails the expectation but does not stop the caller, which then goes on with a
// zeroed record.
ModelCapabilities Caps(int index) {
    ModelCapabilities caps{};
    EXPECT_EQ(IO_ModelCapabilities(index, &caps, sizeof caps), 1);
    return caps;
}

TEST_F(ModelTableTest, EveryModelStringOpensTheSimulatedScannerOfItsDesign) {
    // The count is pinned, so adding or removing a model means changing this number too.
    ASSERT_EQ(IO_ModelCount(), 18);
    for (int i = 0; i < IO_ModelCount(); ++i) {
        const ModelCapabilities caps = Caps(i);
        SCOPED_TRACE(caps.name);
        sim::Family family{};
        ASSERT_TRUE(sim::ParseFamily(caps.simulatorName, &family));
        // A round starts with an empty simulator and ends with ResetDriver, so the driver is put
        // back before the simulator beneath it is reset for the next model.
        Sim().Reset();
        AddScanner(0, family);
        EXPECT_EQ(IO_HasScanner(caps.name), 1);
        EXPECT_STREQ(caps.vendor, "Vantro");
        ASSERT_GT(caps.resolutionCount, 0);
        // The list must end at the highest resolution on offer: RX410U has 300 native and 600
        // doubled, so 600; RX640 has 600 and no doubled one, so 600 as well.
        EXPECT_EQ(caps.resolutions[caps.resolutionCount - 1],
                  caps.doubledResolution ? caps.doubledResolution : caps.maxNativeResolution);
        ResetDriver();
    }
}

// The facts of each design, as its scanner has them: modes, resolutions, sides, depths, and the
// width its calibration covers (hundredths of an inch).
TEST_F(ModelTableTest, EachDesignPublishesItsScannersFacts) {
    struct Expected {
        const char* name;
        const char* family;
        unsigned imageTypes;
        int maxNative, doubled, defaultDpi, width, sides;
        bool sixteen, returnsSheet;
        std::string resolutions;
    };
    const unsigned all = N40_IMAGE_GRAY | N40_IMAGE_LINEART | N40_IMAGE_COLOR | N40_IMAGE_INFRARED;
    const unsigned noIr = N40_IMAGE_GRAY | N40_IMAGE_LINEART | N40_IMAGE_COLOR;
    // Business Card has a native maximum of 0, so its single resolution, 600, is the doubled one.
    const Expected table[] = {
        {"RX410U", "RX410", all, 300, 600, 300, 550, N40_SIDES_FRONT, false, false, "50 75 100 150 200 300 600"},
        {"Business Card", "Business Card", all, 0, 600, 600, 244, N40_SIDES_FRONT, false, false, "600"},
        {"RX640", "RX640", all, 600, 0, 300, 528, N40_SIDES_FRONT, false, true, "50 75 100 150 200 300 600"},
        {"PageRider e3300", "PageRider", noIr, 1200, 0, 300, 857, N40_SIDES_FRONT, true, false,
         "50 75 100 150 200 300 600 1200"},
        {"RX720P", "RX720P", noIr, 600, 1200, 300, 852, N40_SIDES_EITHER, false, false,
         "50 75 100 150 200 300 600 1200"},
        {"Norvex40", "Norvex40", noIr, 600, 1200, 300, 216, N40_SIDES_BOTH_ONLY, false, false,
         "50 75 100 150 200 300 600 1200"},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        int index = -1;
        for (int i = 0; i < IO_ModelCount(); ++i) {
            if (std::strcmp(Caps(i).name, e.name) == 0) index = i;
        }
        // A name missing from the table leaves index at -1; stopping here keeps Caps from being
        // asked for it.
        ASSERT_GE(index, 0);
        const ModelCapabilities c = Caps(index);
        EXPECT_STREQ(c.family, e.family);
        EXPECT_EQ(c.imageTypes, e.imageTypes);
        EXPECT_EQ(c.maxNativeResolution, e.maxNative);
        EXPECT_EQ(c.doubledResolution, e.doubled);
        EXPECT_EQ(c.defaultResolution, e.defaultDpi);
        EXPECT_EQ(c.scanWidth, e.width);
        EXPECT_EQ(c.sides, e.sides);
        EXPECT_EQ((c.flags & N40_MODEL_SIXTEEN_BITS) != 0, e.sixteen);
        EXPECT_EQ((c.flags & N40_MODEL_RETURNS_SHEET) != 0, e.returnsSheet);
        std::string list;
        // Joining the entries into one string checks their values, order and count in a single
        // comparison.
        for (int r = 0; r < c.resolutionCount; ++r) list += (r ? " " : "") + std::to_string(c.resolutions[r]);
        EXPECT_EQ(list, e.resolutions);
    }
}

TEST_F(ModelTableTest, RefusesIndexesOutsideTheTableAndFillsAShortRecordOnlyAsFarAsItReaches) {
    ModelCapabilities caps{};
    // The 0x5A fill makes untouched bytes visible: it must survive all four refused calls.
    std::memset(&caps, 0x5A, sizeof caps);
    EXPECT_EQ(IO_ModelCapabilities(-1, &caps, sizeof caps), 0);
    EXPECT_EQ(IO_ModelCapabilities(IO_ModelCount(), &caps, sizeof caps), 0);
    EXPECT_EQ(IO_ModelCapabilities(0, nullptr, sizeof caps), 0);
    EXPECT_EQ(IO_ModelCapabilities(0, &caps, 0), 0);
    EXPECT_EQ(static_cast<unsigned char>(caps.name[0]), 0x5A);
    // Eight bytes reach name[0] to name[7], so name[8] must still hold the fill.
    EXPECT_EQ(IO_ModelCapabilities(0, &caps, 8), 1);
    EXPECT_EQ(std::string(caps.name, 7), "RX410-U");
    EXPECT_EQ(static_cast<unsigned char>(caps.name[8]), 0x5A);
}

}  // namespace
}  // namespace n40
