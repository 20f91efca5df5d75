// IO_HasScanner's last steps: the front object is created once the device is open, and the sheet left
// in the feeder is driven back for every model but "Business Card" and "RX720P".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model_profile.h"
#include "core/scanner.h"
#include "families/scan_hardware.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

class FrontSelectionTest : public test::DriverFixture {
protected:
    // A fresh driver and a farm holding one scanner of `family`.
    static void Fresh(sim::Family family) {
        ResetDriver();
        Sim().Reset();
        AddScanner(0, family);
    }
    // Everything that reached the simulated scanner since then.
    static std::vector<std::string> All() { return test::FormatTrace(Trace(), test::TraceFilter::kAll); }
};

TEST_F(FrontSelectionTest, TheFrontObjectComesWithAnOpenDeviceAndFeedsBackOnceUnlessExempt) {
    struct Case {
        const char* model;
        sim::Family family;
        bool feedsBack;
    };
    const Case cases[] = {
        {"RX410U", sim::Family::kRX410, true},
        {"business card", sim::Family::kBusinessCard, false},
        {"rx720p", sim::Family::kRX720P, false},
        {"Norvex40", sim::Family::kNorvex40, true},
        {"PageRider e3300", sim::Family::kPageRider, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Fresh(c.family);
        ASSERT_EQ(IO_HasScanner(c.model), 1);
        ASSERT_NE(Front(), nullptr);
        EXPECT_EQ(Front()->StateValue(), CScanner::kIdle);
        const std::vector<std::string> opened = All();

        // The same steps by hand: the profile alone, then the family's feed back when it is due.
        Fresh(c.family);
        api::TheLibrary().profile = CreateProfile(c.model, api::TheLibrary().Context());
        ASSERT_NE(Parts().hardware, nullptr);
        if (c.feedsBack) Parts().hardware->FeedBack();
        EXPECT_EQ(opened, All());
    }
}

TEST_F(FrontSelectionTest, NoFrontObjectWithoutADevice) {
    EXPECT_EQ(IO_HasScanner("RX410U"), 0);
    EXPECT_EQ(Front(), nullptr);
    EXPECT_NE(api::TheLibrary().profile.get(), nullptr);
    EXPECT_EQ(IO_IsCapableOf(1000), 0) << "the forwarders give their empty-slot results";
}

}  // namespace
}  // namespace n40
