// IO_LastErrorText as a front end uses it: the reason of the last operation that failed, cut to the
// caller's buffer, "" once an operation succeeds, and the reasons of failed selections and page starts.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sim/mech.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

std::string LastErrorText() {
    char text[512];
    const int length = IO_LastErrorText(text, sizeof text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
    return text;
}

class LastErrorTest : public test::DriverFixture {};

TEST_F(LastErrorTest, TheLastFailedOperationsReasonCutToTheBuffer) {
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    const std::string reason = "no scanner is open (IO_HasScanner opens one)";
    EXPECT_EQ(LastErrorText(), reason);

    // Cut and terminated; the whole length is returned; nothing is written without room.
    char small[8];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(IO_LastErrorText(small, 5), static_cast<int>(reason.size()));
    EXPECT_STREQ(small, "no s");
    EXPECT_EQ(small[5], '#');
    EXPECT_EQ(IO_LastErrorText(small, 0), static_cast<int>(reason.size()));
    EXPECT_EQ(IO_LastErrorText(nullptr, 100), static_cast<int>(reason.size()));
    EXPECT_EQ(small[0], 'n');
    // Asking does not change it, nor does an abort (which may come from another thread).
    IO_AbortScan();
    EXPECT_EQ(LastErrorText(), reason);

    EXPECT_EQ(IO_HasScanner("RX999"), 0);
    EXPECT_EQ(LastErrorText(), "no model is called \"RX999\"");
    EXPECT_EQ(IO_HasScanner("RX640"), 0);
    EXPECT_EQ(LastErrorText(), "no RX640 scanner found");

    // An operation that succeeds leaves no reason.
    AddScanner(0, sim::Family::kRX640);
    ASSERT_EQ(IO_HasScanner("RX640"), 1);
    EXPECT_EQ(IO_LastErrorText(small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

// A page the scanner cannot start says why, for each page set-up (the RX410 family's and the later
// families' shared one).
TEST_F(LastErrorTest, APageThatDoesNotStartSaysWhy) {
    struct Case {
        sim::Family family;
        const char* model;
        int imageType;
        int right;  // the window's right edge; 0: no pixels
        const char* reason;
    };
    const Case cases[] = {
        {sim::Family::kRX410, "RX410U", 3, 200, "the scanner has no image type 3"},
        {sim::Family::kRX410, "RX410U", 4, 0, "the page has nothing to scan: 0 x 300 pixels at 300 dpi"},
        {sim::Family::kRX640, "RX640", 3, 200, "the scanner has no image type 3"},
        {sim::Family::kRX640, "RX640", 4, 0, "the page has nothing to scan: 0 x 300 pixels at 300 dpi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.reason);
        ResetDriver();
        Sim().Reset();
        sim::InstallScanMechanics(AddScanner(0, c.family)).feeder().Push(sim::Sheet::Chart());
        ASSERT_EQ(IO_HasScanner(c.model), 1);
        PageRequest r{};
        r.imageType = static_cast<std::int16_t>(c.imageType);
        r.resolution = 300;
        r.gamma = 10;
        r.highlight = 255;
        r.right = static_cast<std::int16_t>(c.right);
        r.bottom = 100;
        int width = 0, height = 0;
        ASSERT_EQ(IO_StartScan(), 1);
        IO_GetPageDimension(&r, &width, &height);
        EXPECT_EQ(IO_StartScanPage(&r, &width, &height), 0);
        EXPECT_EQ(LastErrorText(), c.reason);
        IO_EndScanPage();
        IO_EndScan();
    }
}

}  // namespace
}  // namespace n40
