// The exported selection and presence functions, the empty-slot results, settings and fixed results,
// driven as a host drives them, against the simulated scanner.
#include <cstring>

#include <gtest/gtest.h>

#include "core/model_profile.h"
#include "families/model_table.h"
#include "families/scan_hardware.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

using sim::FaultKind;
using Kind = sim::TraceEntry::Kind;

// Drives the exported functions through the states a host can leave the library in: nothing open,
// a model selected with no device present, a scanner open, and a scanner lost. Return values are
// checked together with two other witnesses, the library's own slots and the simulator's trace of
// opens, closes and requests. Several tests clear the trace after the set-up, so that what it
// holds afterwards belongs to the calls being checked.
class SelectionTest : public test::DriverFixture {
protected:
    // No open scanner: no front object and no profile (which owns every other collaborator).
    static bool AllSlotsEmpty() { return !Front() && !api::TheLibrary().profile; }
};

// A failed selection still closes what was open. The null string, tried first, meets the open
// RX410U; the later strings start from empty slots and must leave them empty.
TEST_F(SelectionTest, NullEmptyAndUnknownModelsOpenNothing) {
    AddScanner(0);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    // The cast gives the null entry the same type as the literals, without which the braced list
    // has no single element type. The last string differs from a real model only by its trailing
    // space, so names are not trimmed.
    for (const char* model : {static_cast<const char*>(nullptr), "", "RX999", "Kestrel7 ODA", "RX410U "}) {
        SCOPED_TRACE(model ? model : "(null)");
        EXPECT_EQ(IO_HasScanner(model), 0);
        EXPECT_TRUE(AllSlotsEmpty());
        EXPECT_FALSE(Sim().IsOpen(0));
    }
}

// The lower-case string shows that model names match regardless of case. Opening costs exactly one
// soft reset, which the rebuild test below counts on.
TEST_F(SelectionTest, OpensTheSimulatedScannerAndInitialisesItsChip) {
    auto& scanner = AddScanner(0);
    EXPECT_EQ(IO_HasScanner("rx410u"), 1);
    EXPECT_TRUE(Sim().IsOpen(0));
    EXPECT_EQ(scanner.chip().softResets, 1);
    EXPECT_EQ(scanner.chip().systemClockCode, 0x0A);
    EXPECT_EQ(Parts().hardware->IsReady(), 1);
    EXPECT_NE(Front(), nullptr);
}

// A known model with no device differs from an unknown one: IO_HasScanner returns 0 in both cases,
// but here the profile and its hardware object stay and only the front object is missing. The
// forwarders must then return 0 and leave the caller's variables alone.
TEST_F(SelectionTest, WithoutAScannerTheProfileStaysAndEveryForwarderGivesItsEmptyResult) {
    EXPECT_EQ(IO_HasScanner("RX410U"), 0);
    EXPECT_NE(api::TheLibrary().profile.get(), nullptr);
    EXPECT_NE(Parts().hardware, nullptr);
    EXPECT_EQ(Front(), nullptr);
    // The failed selection may have left entries of its own; clearing them makes the empty trace
    // at the end speak for the forwarders alone.
    Sim().ClearTrace();

    PageRequest request{};
    // The odd starting values here and below (-1, 7, "unchanged") are markers: a forwarder that
    // wrote to its outputs would replace them.
    int width = -1, height = -1;
    std::uint8_t buffer[16] = {};
    short vid = 7, pid = 7;
    char text[64] = "unchanged";
    EXPECT_EQ(IO_Clean(), 0);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    EXPECT_EQ(IO_StartScan(), 0);
    IO_FeedOn();
    IO_FeedOn_S(100);
    EXPECT_EQ(IO_GetPageDimension(&request, &width, &height), 0);
    EXPECT_EQ(IO_StartScanPage(&request, &width, &height), 0);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(IO_GetImageBlock(buffer, 1, &request, 4, 1), 0);
    EXPECT_EQ(IO_GetImageBlockDual(buffer, buffer, 1, &request, 4, 1), 0);
    EXPECT_EQ(IO_FeedPage(), 0);
    IO_EndScanPage();
    IO_EndScan();
    EXPECT_EQ(IO_FeedBack(), 0);
    EXPECT_EQ(IO_FeedBack_S(10), 0);
    EXPECT_EQ(IO_Beeps(), 0);
    EXPECT_EQ(IO_IsButtonDown(), 0);
    EXPECT_EQ(IO_StopFeed(), 0);
    IO_GetVidPid(&vid, &pid);
    EXPECT_EQ(vid, 7);
    EXPECT_EQ(IO_VerifyID(0x4E34, 0x5341), 0);
    IO_GetSN(text);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(IO_ResetHardware(), 0);
    EXPECT_EQ(IO_IsCapableOf(1005), 0);
    EXPECT_EQ(IO_GetFilterNames(text), 0);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(IO_ResolutionInfo(&vid, &vid, &vid), 0);
    IO_AdjustChannelValue(buffer, 0, 0, 10, 255, 0);
    IO_AbortScan();
    SetFunc(nullptr);
    IO_Scan_New(1, 300, 0, 64, nullptr, 0, 100, 0, 100);
    IO_Scan(1, 300, 0, 64, nullptr);
    EXPECT_EQ(IO_ScanImage(&request, "unused.bmp", &width, &height), 0);
    EXPECT_EQ(IO_ScanImageDual(&request, "a.bmp", "b.bmp", &width, &height), 0);
    EXPECT_EQ(IO_ReadEEPROMInfo(&vid, &pid, text, text, text, 1, "tag"), 0);
    EXPECT_EQ(IO_WriteEEPROMInfo(1, 2, "a", "b", "c", 1, "tag"), 0);
    IO_ReverseMotor(0);
    EXPECT_EQ(IO_IsPaperOn(), 0);
    // Unlike IO_SetColor and IO_SetGamma, which store their values without a scanner, this setter
    // is dropped when no front object exists, so the setting stays 0.
    IO_SetDualScan(1);
    EXPECT_EQ(Settings().dualScan, 0);
    IO_indicatorOn(0);
    IO_indicatorOff(0);
    EXPECT_EQ(IO_CopyLedOn(), 0);
    EXPECT_EQ(IO_CopyLedOff(), 0);
    EXPECT_EQ(IO_LightPipeOff(), 0);
    EXPECT_EQ(IO_LightPipeOn(), 0);
    IO_FindFirstLine();
    // Checked again because IO_ReadEEPROMInfo was handed this buffer for three of its outputs.
    EXPECT_STREQ(text, "unchanged");
    // Not one request reached a device.
    EXPECT_TRUE(RequestTrace().empty());
}

// Selecting the model that is already open is no shortcut: the device is closed, opened and
// initialised again.
TEST_F(SelectionTest, ASecondCallTearsDownAndRebuildsEverything) {
    auto& scanner = AddScanner(0);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    const auto* firstProfile = api::TheLibrary().profile.get();
    ASSERT_NE(firstProfile, nullptr);
    Sim().ClearTrace();
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    const auto all = test::FormatTrace(Trace(), test::TraceFilter::kAll);
    // Guards the two indexed reads below. The order matters as well: the old handle has to be
    // closed before the same device is opened again.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "CLOSE 0");
    EXPECT_EQ(all[1], "OPEN 0");
    // One reset from the first selection and one from the second; the simulated chip keeps its
    // count across the close.
    EXPECT_EQ(scanner.chip().softResets, 2);
}

TEST_F(SelectionTest, ODAScannerClosesWhateverIsOpen) {
    AddScanner(0);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    // The result is 0 although the close worked, so a host cannot read it as a failure.
    EXPECT_EQ(IO_ODAScanner(), 0);
    EXPECT_TRUE(AllSlotsEmpty());
    EXPECT_FALSE(Sim().IsOpen(0));
}

TEST_F(SelectionTest, PresenceCheckReadsTheStatusRegisterOnce) {
    AddScanner(0);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    Sim().ClearTrace();
    EXPECT_EQ(IO_isScannerConnected(), 1);
    // The whole list is compared, so a second control request would fail the test. IO_IsDevOK is
    // called only afterwards, which keeps its traffic out of the comparison.
    EXPECT_EQ(ControlTrace(), (std::vector<std::string>{test::In(0x18E, 0x0122, 2)}));
    EXPECT_EQ(IO_IsDevOK(), 1);
}

// When the scanner is lost, the check itself runs a new selection, and does so for the RX410
// family whatever was open before: the test starts with a Norvex40 and ends up with an RX410
// profile. The check returns 0 here because that selection finds no device.
TEST_F(SelectionTest, PresenceCheckReopensTheRX410FamilyWhenTheScannerIsLost) {
    std::string debug;
    // The hook appends to a local string, so the hooks are emptied again before the test ends.
    platform::SetNoticeHooks({nullptr, [&](const char* text) { debug += text; }});
    AddScanner(0, sim::Family::kNorvex40);
    ASSERT_EQ(IO_HasScanner("Norvex40"), 1);
    Sim().Arm(sim::Fault{FaultKind::kVanish, 1});
    EXPECT_EQ(IO_isScannerConnected(), 0);
    EXPECT_EQ(debug, "IO_HasScanner ...... \n");
    EXPECT_STREQ(api::TheLibrary().profile->Design().family, "RX410");

    // A scanner that comes back is found again by the same check.
    Sim().RemoveDevice(0);
    // The returning device is an RX410, matching the profile the failed reopening left behind; the
    // check finds it and returns 1 in the same call.
    AddScanner(0, sim::Family::kRX410);
    EXPECT_EQ(IO_isScannerConnected(), 1);
    platform::SetNoticeHooks({});
}

// No scanner is opened here: the setters write straight to the settings, and the fixed results do
// not depend on a device.
TEST_F(SelectionTest, SettingsStoresAndFixedResults) {
    IO_SetColor(1, 2, 3);
    EXPECT_EQ(Settings().colour[2], 3);
    IO_SetGamma(0.5f, 1.5f, 2.5f);
    EXPECT_FLOAT_EQ(Settings().gammaOffsets[0], 0.5f);
    EXPECT_FLOAT_EQ(Settings().gammaOffsets[2], 2.5f);
    IO_CancelScan();
    EXPECT_EQ(Settings().cancelFlag, 1);

    char path[300] = {};
    const int length = IO_GetAppPath(path);
    EXPECT_GT(length, 0);
    // The returned length leaves out the terminator; a null buffer gives 0.
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(path));
    EXPECT_EQ(IO_GetAppPath(nullptr), 0);

    // These functions report 1 and the next group 0 whatever the state, so neither value tells a
    // host anything about the hardware.
    for (int r : {IO_CloseDevice(), IO_GetNumber(), IO_GetVIDPID(), IO_GetVersion(), IO_ProgData(), IO_SetNumber(),
                  IO_StartProg(), IO_StartSendCmdToFW(), IO_StopProg()}) {
        EXPECT_EQ(r, 1);
    }
    for (int r : {IO_FeedBack2(), IO_GetPatternData(), IO_HaltCard(), IO_HardwareCheck(), IO_IsADFAttached(),
                  IO_IsButtonOn(), IO_IsPaperOn2(), IO_IsSlideAttathed(), IO_IsTransA4Attathed(),
                  IO_IsTransA5Attathed(), IO_ReadSNR(), IO_StartScanPageAgain()}) {
        EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(IO_GetPaperNames(), 0);
    EXPECT_EQ(IO_GetPreviewResolution(), 0);
    IO_GetDriverName();
    IO_GetHalftonePattern();
    IO_ProcessPaperJam();
    IO_SetLED();
    IO_SetMirror();
    IO_StartUp();
    IO_Step();
    // The trace is not cleared in this test, so this covers every call above.
    EXPECT_TRUE(RequestTrace().empty());
}

}  // namespace
}  // namespace n40
