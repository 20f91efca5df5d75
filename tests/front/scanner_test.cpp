// The front object's operations driven through the exports: page geometry, page start, state values,
// identity and EEPROM access, the host tables, and the calibration file test.
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/model_profile.h"
#include "front/front_fixture.h"
#include "platform/platform.h"
#include "usb/usb_device.h"

namespace n40 {
namespace {

using test::FrontState;

using ::testing::ElementsAre;
using test::FrontFixture;

// Builds a request from plain ints, narrowing each to the 16-bit field it belongs to. The braces
// zero the structure first, so a field not set here reads as 0. The window goes in the order top,
// left, bottom, right, which is easy to mix up at the call sites.
PageRequest Request(int imageType, int resolution, int top, int left, int bottom, int right) {
    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(imageType);
    r.resolution = static_cast<std::int16_t>(resolution);
    r.top = static_cast<std::int16_t>(top);
    r.left = static_cast<std::int16_t>(left);
    r.bottom = static_cast<std::int16_t>(bottom);
    r.right = static_cast<std::int16_t>(right);
    return r;
}

// --- page geometry and page start -----------------------------------------------------------------

using FrontPageTest = FrontFixture;

// The window is in hundredths of an inch, so a side is its length times the resolution divided by
// 100: 220 at 300 gives 660. Type 2 then rounds the width up to a multiple of 32 (672), type 1 to
// a multiple of 4 (663 becomes 664). The height is left as computed: 33 at 600 gives 198.
TEST_F(FrontPageTest, PageDimensionRoundsTheWidthPerImageTypeAndClampsTheWindow) {
    struct Case {
        int type, resolution, top, left, bottom, right;
        // The values the export must store through the two pointers, and its return value. A
        // result of 0 does not mean that nothing was stored: the empty window still yields width
        // 660 and height 0.
        int width, height, result;
    };
    const Case cases[] = {
        {2, 300, 0, 0, 100, 220, 672, 300, 1},   // 660 raised to the next multiple of 32
        {1, 300, 0, 0, 100, 220, 660, 300, 1},   // already a multiple of 4
        {1, 300, 0, 0, 100, 221, 664, 300, 1},   // 663 raised to 664
        {4, 300, 0, 0, 100, 1000, 2700, 300, 1}, // right is clamped to 900
        {1, 600, 0, -50, 33, 100, 600, 198, 1},  // a negative left counts from 0; 198 lines, not rounded
        {1, 300, 100, 0, 100, 220, 660, 0, 0},   // empty window: values stored, result 0
        {1, 0, 0, 0, 100, 220, 0, 0, 0},         // resolution 0: no page, no division
        {1, -300, 0, 0, 100, 220, -660, -300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " res " << c.resolution << " right " << c.right);
        PageRequest r = Request(c.type, c.resolution, c.top, c.left, c.bottom, c.right);
        // Starting at -1 shows that the call really stores its values, including the rows where a
        // stored 0 is expected.
        int w = -1, h = -1;
        EXPECT_EQ(IO_GetPageDimension(&r, &w, &h), c.result);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(r.right, c.right) << "the host's request is not changed";
    }
    // Geometry is pure arithmetic, so it must neither call the hardware object nor send a request.
    EXPECT_TRUE(hw_.calls.empty());
    EXPECT_TRUE(RequestTrace().empty());
}

// The rows depend on their order because a successful start remembers its width. Row 1 falls back
// to 672 from the page dimension call, row 2 accepts 673 and remembers it as 674, and row 3
// therefore gets 674 for its width of 0. The last two rows sit on either side of the upper limits:
// 21600 by 31200 is accepted, one more in each direction is replaced.
TEST_F(FrontPageTest, PageStartReplacesOutOfRangeSizesAndPassesAnEvenWidth) {
    PageRequest r = Request(2, 300, 0, 0, 100, 220);
    int w = 0, h = 0;
    // This stores the page size that the first row falls back to, so it has to come before any
    // page start.
    ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);  // 672 x 300

    struct Case {
        int width, height;
        // A replaced size is written back to the caller, but the rounding to an even width is not:
        // with 673 the caller keeps 673 while the hardware gets 674.
        int callerWidth, callerHeight;  // after the call
        std::string passed;
    };
    const Case cases[] = {
        {1, 300, 672, 300, "StartScanPage 672x300 0"},      // too narrow: the page width
        {673, 300, 673, 300, "StartScanPage 674x300 0"},    // rounded up for the set-up only
        {0, 1, 674, 300, "StartScanPage 674x300 0"},        // the page width the last start accepted
        {21601, 31201, 674, 300, "StartScanPage 674x300 0"},
        {21600, 31200, 21600, 31200, "StartScanPage 21600x31200 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passed);
        // Without this the recorded calls of earlier rows would pile up and the comparison with a
        // single call would fail.
        hw_.calls.clear();
        w = c.width;
        h = c.height;
        EXPECT_EQ(IO_StartScanPage(&r, &w, &h), 1);
        EXPECT_EQ(w, c.callerWidth);
        EXPECT_EQ(h, c.callerHeight);
        ASSERT_EQ(hw_.Names(), std::vector<std::string>{c.passed});
        EXPECT_EQ(hw_.calls[0].state, CScanner::kScanningPage);
    }
    hw_.startScanPageResult = 0;
    EXPECT_EQ(IO_StartScanPage(&r, &w, &h), 0) << "the set-up's result is returned";
}

// --- state values ---------------------------------------------------------------------------------

using FrontStateTest = FrontFixture;

TEST_F(FrontStateTest, EachOperationRunsItsHardwareCallsInItsStateAndEndsIdle) {
    struct Case {
        const char* name;
        // Returning void lets operations with and without a result share one table; where there is
        // a result, the lambda checks it itself.
        std::function<void()> call;
        std::vector<std::string> hardware;
        int state;
    };
    // The last two rows fill these by reference, and they are checked after the loop.
    short vid = 0, pid = 0;
    char serial[16] = {};
    const Case cases[] = {
        {"Clean", [] { EXPECT_EQ(IO_Clean(), 1); }, {"Clean", "FeedBack"}, CScanner::kCleaning},
        {"Beeps", [] { EXPECT_EQ(IO_Beeps(), 1); }, {"Beeps"}, CScanner::kBeeping},
        {"FeedOn", [] { IO_FeedOn(); }, {"FeedOn"}, CScanner::kMovingPaper},
        {"FeedOn_S", [] { IO_FeedOn_S(250); }, {"FeedOn_S 250"}, CScanner::kMovingPaper},
        {"FeedPage", [] { EXPECT_EQ(IO_FeedPage(), 1); }, {"FeedPage"}, CScanner::kMovingPaper},
        {"FeedBack", [] { EXPECT_EQ(IO_FeedBack(), 1); }, {"FeedBack"}, CScanner::kMovingPaper},
        {"FeedBack_S", [] { EXPECT_EQ(IO_FeedBack_S(70), 1); }, {"FeedBack_S 70"}, CScanner::kMovingPaper},
        {"GetVidPid", [&] { IO_GetVidPid(&vid, &pid); }, {"ReadEEPROMInfo 1"}, CScanner::kReadingIdentity},
        {"GetSN", [&] { IO_GetSN(serial); }, {"ReadEEPROMInfo 1"}, CScanner::kReadingIdentity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw_.calls.clear();
        c.call();
        ASSERT_EQ(hw_.Names(), c.hardware);
        // Clean records two hardware calls, and both must see kCleaning: the feed back inside it
        // may not switch the state to kMovingPaper.
        for (const auto& call : hw_.calls) EXPECT_EQ(call.state, c.state) << call.text;
        EXPECT_EQ(FrontState(), CScanner::kIdle);
    }
    EXPECT_EQ(vid, 0x4E34);
    EXPECT_EQ(pid, 0x5341);
    EXPECT_STREQ(serial, "SN0042");
}

TEST_F(FrontStateTest, CalibrationRunsTheEngineInState2AndReturnsItsResult) {
    // A 7 is neither 0 nor 1, so the test would notice a result that was reduced to a success flag
    // on the way to the host.
    engine_.calibrateResult = 7;
    EXPECT_EQ(IO_CalibrateScanner(0), 7);
    ASSERT_EQ(engine_.calls.size(), 1u);
    EXPECT_EQ(engine_.calls[0].state, CScanner::kCalibrating);
    EXPECT_EQ(FrontState(), CScanner::kIdle);
}

// The probe runs from inside the operations, through the hooks of the engine and hardware fakes,
// which is when the front object is busy. It must then report the scanner as connected without
// sending anything to the device.
TEST_F(FrontStateTest, APresenceCheckDuringAnOperationAnswersWithoutDeviceTraffic) {
    std::vector<int> answers;
    std::size_t requestsDuring = 0;
    auto probe = [&] {
        // The count is taken right before and after the check, so the sum covers requests made by
        // the check itself and none made by the operation around it.
        const std::size_t before = Sim().RequestCount();
        answers.push_back(IO_isScannerConnected());
        requestsDuring += Sim().RequestCount() - before;
    };
    engine_.during = probe;
    hw_.during = probe;
    IO_CalibrateScanner(0);
    IO_Clean();
    IO_FeedOn();
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 1}));  // calibrate, clean, its feed back, feed on
    EXPECT_EQ(requestsDuring, 0u);
}

// Three exports can end a page: end of page, end of scan and stop feed. Every round starts a new
// page, feeds back in the middle of it and expects the scanning state to last until the ending
// call.
TEST_F(FrontStateTest, APageScanKeepsState1UntilItsEndAndPaperMovesInsideKeepIt) {
    PageRequest r = Request(1, 300, 0, 0, 100, 100);
    int w = 0, h = 0;
    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and without a common one the braced list could not be deduced for the loop.
    for (auto end : {+[] { IO_EndScanPage(); }, +[] { IO_EndScan(); }, +[] { EXPECT_EQ(IO_StopFeed(), 1); }}) {
        hw_.calls.clear();
        ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
        ASSERT_EQ(IO_StartScanPage(&r, &w, &h), 1);
        EXPECT_EQ(FrontState(), CScanner::kScanningPage);
        IO_FeedBack();  // the paper guard leaves a running operation's state alone
        EXPECT_EQ(hw_.calls.back().state, CScanner::kScanningPage);
        EXPECT_EQ(FrontState(), CScanner::kScanningPage);
        end();
        EXPECT_EQ(FrontState(), CScanner::kIdle);
    }
}

TEST_F(FrontStateTest, WithTheDeviceClosedOperationsGiveTheirClosedValuesAndTouchNothing) {
    Parts().device->SetOpen(0);
    PageRequest r = Request(1, 300, 0, 0, 100, 100);
    int w = 5, h = 5;
    std::uint8_t buffer[64] = {};
    short vid = 1, pid = 1;
    EXPECT_EQ(IO_StartScan(), -7);
    EXPECT_EQ(IO_IsButtonDown(), -7);
    EXPECT_EQ(static_cast<std::uint16_t>(IO_IsButtonDown()), 0xFFF9);
    EXPECT_EQ(IO_GetImageBlock(buffer, 1, &r, 4, 1), -7);
    EXPECT_EQ(IO_GetImageBlockDual(buffer, buffer, 1, &r, 4, 1), -7);
    EXPECT_EQ(IO_Clean(), 0);
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    EXPECT_EQ(IO_GetPageDimension(&r, &w, &h), 0);
    EXPECT_EQ(IO_StartScanPage(&r, &w, &h), 0);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(IO_FeedBack(), 0);
    EXPECT_EQ(IO_Beeps(), 0);
    EXPECT_EQ(IO_IsPaperOn(), 0);
    EXPECT_EQ(IO_LightPipeOn(), 0);
    IO_GetVidPid(&vid, &pid);
    EXPECT_EQ(vid, 1);
    IO_FeedOn();
    IO_EndScan();
    EXPECT_EQ(IO_ScanImage(&r, "never.bmp", &w, &h), 0);
    EXPECT_EQ(r.bottom, 100);
    EXPECT_TRUE(hw_.calls.empty());
    EXPECT_TRUE(engine_.calls.empty());
    EXPECT_EQ(FrontState(), CScanner::kIdle);
    // The operations without a device test still answer.
    EXPECT_EQ(IO_IsCapableOf(1000), 1);
    EXPECT_EQ(IO_VerifyID(0x4E34, 0x5341), 1);
    EXPECT_EQ(IO_ResetHardware(), 1);
}

// Each call gets at least one null pointer while the device is open, so a result of 0 comes from
// the pointer check and not from the closed-device path, whose block reads would give -7.
TEST_F(FrontStateTest, NullPointersFromTheHostGiveTheFailureResult) {
    PageRequest r = Request(1, 300, 0, 0, 100, 100);
    int w = 0, h = 0;
    EXPECT_EQ(IO_GetPageDimension(nullptr, &w, &h), 0);
    EXPECT_EQ(IO_GetPageDimension(&r, nullptr, &h), 0);
    EXPECT_EQ(IO_StartScanPage(&r, &w, nullptr), 0);
    // The refused page start must not leave the front object in the scanning state, or later
    // operations would run as if a page were in progress.
    EXPECT_EQ(FrontState(), CScanner::kIdle);
    EXPECT_EQ(IO_GetImageBlock(nullptr, 1, &r, 4, 1), 0);
    EXPECT_EQ(IO_GetImageBlockDual(nullptr, nullptr, 1, &r, 4, 1), 0);
    // These two have no result to check; the test is that they return, and that the list of
    // hardware calls is still empty at the end.
    IO_GetVidPid(nullptr, nullptr);
    IO_GetSN(nullptr);
    EXPECT_EQ(IO_GetFilterNames(nullptr), 0);
    short s = 0;
    EXPECT_EQ(IO_ResolutionInfo(&s, nullptr, &s), 0);
    IO_AdjustChannelValue(nullptr, 0, 0, 10, 255, 0);
    EXPECT_EQ(IO_ReadEEPROMInfo(nullptr, nullptr, nullptr, nullptr, nullptr, 1, kDefaultEepromAccessTag), 0);
    EXPECT_EQ(IO_WriteEEPROMInfo(1, 2, nullptr, "b", "c", 1, kDefaultEepromAccessTag), 0);
    EXPECT_EQ(IO_ReadEEPROMInfo(&s, &s, nullptr, nullptr, nullptr, 1, nullptr), 0);
    EXPECT_EQ(IO_ScanImage(nullptr, "x.bmp", &w, &h), 0);
    EXPECT_EQ(IO_ScanImage(&r, nullptr, &w, &h), 0);
    EXPECT_EQ(r.bottom, 100);
    // With the registered function cleared and a null pointer among the arguments, the scan has
    // nothing to deliver to. It must return without a hardware call and leave the state idle.
    SetFunc(nullptr);
    IO_Scan_New(1, 100, 0, 64, nullptr, 0, 100, 0, 100);
    EXPECT_TRUE(hw_.calls.empty());
    EXPECT_EQ(FrontState(), CScanner::kIdle);
}

// --- identity and EEPROM access -------------------------------------------------------------------

using FrontEepromTest = FrontFixture;

TEST_F(FrontEepromTest, TheAccessTagIsComparedIgnoringCaseAndAWrongOneTouchesNothing) {
    short vid = 0, pid = 0;
    char a[47] = {}, b[47] = {}, serial[47] = {};
    // The wrong tags are an empty one, one a character short, one a character too long and one of
    // the right length with a single character changed, so neither a prefix nor a near match is
    // enough.
    for (const char* wrong : {"", "VANTRO-EEPR", "VANTRO-EEPRMX", "VANTRO_EEPRM"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(IO_ReadEEPROMInfo(&vid, &pid, a, b, serial, 1, wrong), 0);
        EXPECT_EQ(IO_WriteEEPROMInfo(1, 2, "a", "b", "c", 1, wrong), 0);
    }
    EXPECT_TRUE(hw_.calls.empty());

    EXPECT_EQ(IO_ReadEEPROMInfo(&vid, &pid, a, b, serial, 3, "vantro-eeprm"), 1);
    // The fake records the ids in decimal: 0x1234 is 4660 and 0x5678 is 22136. The 5 is the chip
    // type, handed through as given.
    EXPECT_EQ(IO_WriteEEPROMInfo(0x1234, 0x5678, "first", "second", "SN1", 5, "Vantro-Eeprm"), 1);
    hw_.eepromResult = 0;
    EXPECT_EQ(IO_WriteEEPROMInfo(1, 2, "a", "b", "c", 1, kDefaultEepromAccessTag), 0) << "the hardware's result";
    // Exactly three calls are recorded, so the eight attempts with a wrong tag left no trace. The
    // third is there although it failed, because its 0 came from the hardware.
    EXPECT_THAT(hw_.Names(), ElementsAre("ReadEEPROMInfo 3", "WriteEEPROMInfo 4660 22136 5", "WriteEEPROMInfo 1 2 1"));
    EXPECT_STREQ(serial, "SN0042");
    EXPECT_EQ(FrontState(), CScanner::kIdle);
}

TEST_F(FrontEepromTest, TheTagSettingReplacesTheDefaultOnlyWhenItHoldsTwelveCharacters) {
    struct Case {
        const char* setting;
        const char* accepted;
        const char* refused;
    };
    const Case cases[] = {
        {"Site-Key-001", "SITE-KEY-001", kDefaultEepromAccessTag},
        {"short", kDefaultEepromAccessTag, "short"},
        {"much-too-long-a-tag", kDefaultEepromAccessTag, "much-too-long-a-tag"},
        {"tab\there-xyz", kDefaultEepromAccessTag, "tab\there-xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // The library reads the setting once; a front object made with the tag it chose takes only that.
        char tag[kEepromAccessTagLength + 1];
        ChooseEepromAccessTag(c.setting, tag);
        CScanner front(Parts(), tag);
        EXPECT_EQ(front.WriteEEPROMInfo(1, 2, "a", "b", "c", 1, c.accepted), 1);
        EXPECT_EQ(front.WriteEEPROMInfo(1, 2, "a", "b", "c", 1, c.refused), 0);
    }
}

// Bits above the low 16 are dropped before comparing: 0x7FFF4E34 and the negative -0x10000 +
// 0x4E34 both reduce to 0x4E34 and match. Both ids have to match, as the two rows with one id off
// by one show.
TEST_F(FrontEepromTest, VerifyIdComparesTheLow16Bits) {
    struct Case {
        int vid, pid, result;
    };
    const Case cases[] = {
        {0x4E34, 0x5341, 1}, {0x7FFF4E34, 0x10005341, 1}, {-0x10000 + 0x4E34, 0x5341, 1},
        {0x4E35, 0x5341, 0}, {0x4E34, 0x5342, 0},         {0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(IO_VerifyID(c.vid, c.pid), c.result) << c.vid << " " << c.pid;
}

// --- host tables ----------------------------------------------------------------------------------

using FrontTablesTest = FrontFixture;

TEST_F(FrontTablesTest, CapabilitiesFilterNamesAndResolutionInfo) {
    for (short code : {1000, 1001, 1005, 1101}) EXPECT_EQ(IO_IsCapableOf(code), 1) << code;
    // The refused codes include direct neighbours of supported ones, such as 1002, 1100 and 1102,
    // so a range check in place of the exact codes would fail.
    for (short code : {0, 999, 1002, 1100, 1102, -1000}) EXPECT_EQ(IO_IsCapableOf(code), 0) << code;

    // The buffer is 20 bytes larger than the 100 the export fills, and the x marks show both a
    // byte left unset inside and a write past the end.
    std::vector<char> buffer(120, 'x');
    EXPECT_EQ(IO_GetFilterNames(buffer.data()), 1);
    std::vector<char> expected(100, 0);
    const char names[] = "Descreen\0Sharpen\0Blur";
    // sizeof counts the embedded zeros and the closing one: 9 + 8 + 5 = 22 bytes. The other 78
    // stay 0, so an empty name ends the list for a host that walks it.
    std::copy(names, names + sizeof names, expected.begin());
    EXPECT_EQ(std::vector<char>(buffer.begin(), buffer.begin() + 100), expected);
    EXPECT_EQ(buffer[100], 'x') << "nothing beyond the 100 bytes";

    short first = 0, second = 0, third = 0;
    EXPECT_EQ(IO_ResolutionInfo(&first, &second, &third), 1);
    EXPECT_EQ(first, 9600);
    EXPECT_EQ(second, 100);
    EXPECT_EQ(third, 50);
    EXPECT_TRUE(RequestTrace().empty());
}

// Runs the export on an uninitialised table, so it has to fill all 256 entries itself. The bytes
// are widened to int so that a mismatch prints as numbers rather than characters.
std::vector<int> Tone(int brightness, int contrast, int gamma, int highlight, int shadow) {
    std::uint8_t table[256];
    IO_AdjustChannelValue(table, brightness, contrast, gamma, highlight, shadow);
    return std::vector<int>(table, table + 256);
}

std::vector<int> Identity() {
    std::vector<int> out(256);
    for (int i = 0; i < 256; ++i) out[i] = i;
    return out;
}

TEST_F(FrontTablesTest, ToneTableIdentityAndItsAdjustments) {
    EXPECT_EQ(Tone(0, 0, 10, 255, 0), Identity());
    // Only the low 16 bits of each argument count.
    EXPECT_EQ(Tone(0x10000, 0x20000, 0x1000A, 0x100FF, 0x30000), Identity());
    // A gamma of 0 or below has no exponent; it is taken as 1.0, the straight curve.
    EXPECT_EQ(Tone(0, 0, 0, 255, 0), Identity());
    EXPECT_EQ(Tone(0, 0, -25, 255, 0), Identity());

    // Shadow at or above highlight: everything maps through highlight = shadow + 1.
    const std::vector<int> inverted = Tone(0, 0, 10, 100, 200);
    // With shadow 200 the highlight becomes 201, a span of 1: index 200 gives 0 and index 201
    // already gives 255, so the curve is a hard step.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(inverted[i], i <= 200 ? 0 : 255) << i;

    // Brightness 100 adds 31 before the clamp; brightness beyond 100 is clamped to it.
    const std::vector<int> bright = Tone(100, 0, 10, 255, 0);
    // The offset is the same along the whole curve: 0 becomes 31, 100 becomes 131, and 224 + 31 =
    // 255 is the first index to reach the ceiling.
    EXPECT_EQ(bright[0], 31);
    EXPECT_EQ(bright[100], 131);
    EXPECT_EQ(bright[224], 255);
    EXPECT_EQ(Tone(500, 0, 10, 255, 0), bright);
    // Contrast 100 adds a quarter.
    const std::vector<int> contrast = Tone(0, 100, 10, 255, 0);
    // 100 * 1.25 is 125, while 205 * 1.25 is 256.25 and is held at 255.
    EXPECT_EQ(contrast[100], 125);
    EXPECT_EQ(contrast[205], 255);
    // Gamma 20: (i / 255)^0.5.
    const std::vector<int> gamma = Tone(0, 0, 20, 255, 0);
    // The square root of 64 / 255 is about 0.501, which times 255 gives 127.75; the table holds
    // 128.
    EXPECT_EQ(gamma[64], 128);
    EXPECT_EQ(gamma[255], 255);
    // Highlight 200, shadow 50: a linear stretch of 50..200 onto 0..255.
    const std::vector<int> stretch = Tone(0, 0, 10, 200, 50);
    EXPECT_EQ(stretch[50], 0);
    // (125 - 50) * 255 / 150 is 127.5, and the table holds 127. Indexes below the shadow or above
    // the highlight stay at 0 and 255.
    EXPECT_EQ(stretch[125], 127);
    EXPECT_EQ(stretch[200], 255);
    EXPECT_EQ(stretch[250], 255);
}

// --- calibration file test ------------------------------------------------------------------------

class CalibrationFileTest : public test::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        AddScanner(0);
    }
    static std::filesystem::path CalibrationFile() {
        return std::filesystem::path(api::TheLibrary().profile.get()->DataFolder()) / "PixOff3.dat";
    }
    static std::filesystem::path WhiteFile() { return CalibrationFile().parent_path() / "PixGan3.dat"; }
    // The dark reference of `size` bytes with its white partner of the same size.
    static void WriteBytes(std::size_t size) {
        std::filesystem::create_directories(CalibrationFile().parent_path());
        std::ofstream(CalibrationFile(), std::ios::binary) << std::string(size, '\x7F');
        std::ofstream(WhiteFile(), std::ios::binary) << std::string(size, '\x7F');
    }
};

// A reference set that is there but that a scan could not load: calibration is needed, and the
// debugger output says why.
TEST_F(CalibrationFileTest, AnUnusableReferenceSetMeansCalibrationIsNeeded) {
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    platform::SetNoticeHooks({{}, [&lines](const char* text) { lines.push_back(text); }});
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    const fs::path other = CalibrationFile().parent_path() / "elsewhere.dat";
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* why;
    };
    const Case cases[] = {
        {"the dark reference is a link to another file",
         [&] {
             // The plain file has to go first because creating a link fails when the name is
             // taken. The target's 20160 bytes also differ from the white file's 10080, yet the
             // link is the reason reported.
             fs::remove(CalibrationFile());
             std::ofstream(other, std::ios::binary) << std::string(20160, '\x01');
             fs::create_symlink(other, CalibrationFile());
         },
         "PixOff3.dat is a symbolic link"},
        {"the white reference is missing", [&] { fs::remove(WhiteFile()); }, "PixGan3.dat is missing"},
        {"the white reference is cut short",
         [&] { std::ofstream(WhiteFile(), std::ios::binary) << std::string(4000, '\x7F'); },
         "PixGan3.dat (4000 bytes) does not match PixOff3.dat (10080 bytes)"},
        {"the white reference is a folder",
         [&] {
             fs::remove(WhiteFile());
             fs::create_directory(WhiteFile());
         },
         "PixGan3.dat is not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have left a folder or a link. Removing a link leaves its target in
        // place, hence the separate removal of the other file; a link left behind would make
        // WriteBytes write through it.
        fs::remove_all(WhiteFile());
        fs::remove(CalibrationFile());
        fs::remove(other);
        WriteBytes(10080);
        // This confirms that the fresh pair is accepted, so the 1 after planting can come from
        // nothing but the planted fault.
        EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
        c.plant();
        lines.clear();
        EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
        // Finding the text at position 0 makes this a test of how the line begins.
        EXPECT_EQ(lines[0].rfind("IO_IsCalibrationNeeded: calibration needed: ", 0), 0u) << lines[0];
    }
    // The hook refers to the local vector, so it must be removed before that goes out of scope.
    platform::SetNoticeHooks({});
}

// The limit is inclusive: 99 bytes is too small and 100 is enough. Both files get the same size in
// each round, so a mismatch between them never decides the answer.
TEST_F(CalibrationFileTest, AFileBelow100BytesOrNoneMeansCalibrationIsNeeded) {
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1) << "no file";
    for (const auto& [size, needed] : std::vector<std::pair<std::size_t, int>>{{0, 1}, {99, 1}, {100, 0}, {5000, 0}}) {
        WriteBytes(size);
        EXPECT_EQ(IO_IsCalibrationNeeded(), needed) << size;
    }
    // A file that cannot be opened for reading and writing counts as missing.
    std::filesystem::permissions(CalibrationFile(), std::filesystem::perms::owner_read);
    // A privileged user can still write to a read-only file, so the check runs just when the
    // permission takes effect. Append mode keeps the probe from emptying the file.
    if (!std::ofstream(CalibrationFile(), std::ios::app)) {
        EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    }
}

// The shorter folder comes to 230 + 23 = 253 characters, and the 11 of the dark file's name bring
// it to 264, over the 260 limit.
TEST_F(CalibrationFileTest, ADataFolderTooLongForTheNameMeansCalibrationIsNeeded) {
    // 230 characters of folder plus "/vantro/scanner/RX410U/" fit 260, the calibration file name does not;
    // 300 characters do not even give a folder.
    for (std::size_t length : {230u, 300u}) {
        SCOPED_TRACE(length);
        std::string folder = dataFolder_.str() + "/";
        // The padding brings the path to exactly the wanted length. The subtraction is unsigned,
        // so the fixture's folder must be shorter than 230 characters.
        folder += std::string(length - folder.size(), 'd');
        setenv("NORVEX40_APPDATA", folder.c_str(), 1);
        // Detection runs after the variable is changed and still succeeds: an overlong folder
        // affects the calibration answer, not the presence of the scanner.
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
        EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    }
    setenv("NORVEX40_APPDATA", dataFolder_.str().c_str(), 1);
}

}  // namespace
}  // namespace n40
