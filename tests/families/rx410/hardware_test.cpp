// The RX410 hardware control against a simulated RX410U: sensor and buttons, the motor move, the
// page set-up's register programming, calibration loading and the image block read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/registers.h"
#include "core/model_profile.h"
#include "families/scan_area.h"
#include "hardware/hardware_fixture.h"

namespace n40::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives the RX410 hardware control against a simulated scanner and checks what reaches the chip
// as well as what comes back to the caller. A test sets the simulated pins, paper status or
// scheduled image bytes, calls one operation, then reads the request trace, the chip's shadow
// registers, its memory or the simulated clock. The trace keeps growing until it is cleared, so a
// test that compares writes of a later call clears it first. Expected register writes are built as
// ordered lists and compared as text, which makes the order of programming part of the contract.
class RX410Test : public RX410Fixture {};

// The lowest cleared pin decides the code: bit 0 gives 3, bit 1 gives 2, bit 2 gives 1. With two
// buttons down, 0x04 clears bits 0 and 1 and yields 3, while 0x01 clears bits 1 and 2 and yields
// 2.
TEST_F(RX410Test, ButtonCodesFollowTheDropFromTheBaseline) {
    struct Case {
        std::uint8_t pins;
        int code;
    };
    // Released, the board's pins read 0x07; a pressed button reads 0.
    const Case cases[] = {{0x07, 0}, {0x06, 3}, {0x05, 2}, {0x03, 1}, {0x04, 3}, {0x01, 2}, {0x00, 3}};
    for (const Case& c : cases) {
        model_->SetInputPins(0x31, c.pins);
        EXPECT_EQ(hardware_->IsButtonDown(), c.code) << "pins " << int{c.pins};
    }
    // Pins of 0x05 would give code 2 on a good read, so the 0 below can only come from the failed
    // request.
    model_->SetInputPins(0x31, 0x05);
    Sim().Arm({sim::FaultKind::kFail, 1});
    EXPECT_EQ(hardware_->IsButtonDown(), 0) << "a failed read is no button";
}

TEST_F(RX410Test, PaperSensorIsActiveLowAndAFailedReadMeansNoPaper) {
    mechanics_->status = 0;
    EXPECT_EQ(hardware_->IsPaperOn(), 1);
    mechanics_->status = kNoPaper;
    EXPECT_EQ(hardware_->IsPaperOn(), 0);
    // Paper is put back before the fault is armed; otherwise the 0 would prove nothing about the
    // failed read.
    mechanics_->status = 0;
    Sim().Arm({sim::FaultKind::kFail, 1});
    EXPECT_EQ(hardware_->IsPaperOn(), 0);
}

// The step count goes out as three bytes, high byte first: 500 is 0x0001F4, hence 0x00, 0x01 and
// 0xF4 in registers 0x3D to 0x3F. The write to 0x0F that starts the motor must come last, after
// direction, count and enable bits are in place.
TEST_F(RX410Test, MotorMoveUsesTheRX410RampAndStopsBeforeStartingAboveIt) {
    ASSERT_EQ(hardware_->MoveMotor(0, 500, 1, 600.0f), 1);
    // 30 ramp speeds below 600, then 600 itself, padded to 32 entries; step type 2.
    EXPECT_EQ(TheChip().Shadow16(0xA4), 32);
    EXPECT_EQ(TheChip().State().slope.scanStepType, 2u);
    const std::vector<RegisterWrite> writes = RegisterWrites(Trace());
    // At least seven writes must exist before the tail is cut, since stepping back further than
    // the start of the vector is undefined.
    ASSERT_GE(writes.size(), 7u);
    const std::vector<RegisterWrite> tail(writes.end() - 7, writes.end());
    const std::vector<Expect> expected = {Bit(0x02, 2, 1), Bit(0x02, 3, 1), Reg(0x3D, 0x00), Reg(0x3E, 0x01),
                                          Reg(0x3F, 0xF4),  Bit(0x02, 4, 1), Reg(0x0F, 0xFF)};
    EXPECT_THAT(Describe(tail, expected), ElementsAreArray(Describe(expected)));

    // The successful move above wrote both 0x0F and 0x3D, so its trace has to go before the
    // refused move is checked for their absence.
    Sim().ClearTrace();
    EXPECT_EQ(hardware_->MoveMotor(1, 500, 1, 2842.0f), 0);
    for (const RegisterWrite& w : RegisterWrites(Trace())) {
        EXPECT_NE(w.reg, 0x0F) << "the motor must not start";
        EXPECT_NE(w.reg, 0x3D) << "no step count is programmed";
    }
}

TEST_F(RX410Test, BeepHoldsTheBeeperFor200Milliseconds) {
    ASSERT_EQ(hardware_->Beeps(), 1);
    const std::vector<sim::TraceEntry>& trace = Trace();
    ASSERT_EQ(trace.size(), 2u);
    // The shadow is read after the beep, when bit 1 is clear again. Setting that bit in it
    // rebuilds the value sent while the beeper was on and also shows that the other bits of 0x32
    // were kept.
    EXPECT_EQ(trace[0].data, (std::vector<std::uint8_t>{0x32, static_cast<std::uint8_t>(TheChip().Shadow(0x32) | 0x02)}));
    EXPECT_EQ(trace[1].data, (std::vector<std::uint8_t>{0x32, TheChip().Shadow(0x32)}));
    EXPECT_EQ(TheChip().Shadow(0x32) & 0x02, 0);
    EXPECT_GE(trace[1].timeUs - trace[0].timeUs, 200000u);
}

TEST_F(RX410Test, FeedPageWaitsForTheSheetToLeaveAndGivesUpAfterThirtyPolls) {
    mechanics_->status = kNoPaper;
    // Times are differences of the simulator's clock, so the bounds hold whatever the speed of the
    // test machine.
    std::uint64_t start = Sim().NowUs();
    EXPECT_EQ(hardware_->FeedPage(), 1);
    const std::uint64_t gone = Sim().NowUs() - start;
    EXPECT_GE(gone, 700000u);
    EXPECT_LT(gone, 1000000u);

    mechanics_->status = 0;  // the sheet never leaves
    start = Sim().NowUs();
    // A sheet that stays put is no error to the caller: the result is 1, as for one that left.
    EXPECT_EQ(hardware_->FeedPage(), 1);
    const std::uint64_t stuck = Sim().NowUs() - start;
    // Thirty polls of 300 ms make 9 s and the closing work at least 0.5 s more, so the call has to
    // end between 9.5 s and 9.9 s.
    EXPECT_GE(stuck, 30u * 300000u + 500000u);
    EXPECT_LT(stuck, 30u * 300000u + 900000u);
    // The motor is disabled before the closing re-initialisation (soft reset, register 0x0E).
    const std::vector<RegisterWrite> writes = RegisterWrites(Trace());
    // Searching backwards finds the last soft reset, and the next search goes on from there
    // towards the start, giving the nearest write to 0x02 before that reset. If there is no reset,
    // both searches end at rend and the assertion below fails.
    auto reset = std::find_if(writes.rbegin(), writes.rend(), [](const RegisterWrite& w) { return w.reg == 0x0E; });
    auto motor = std::find_if(reset, writes.rend(), [](const RegisterWrite& w) { return w.reg == 0x02; });
    ASSERT_NE(motor, writes.rend());
    EXPECT_EQ(motor->value & 0x10, 0);
}

// An empty path still counts as success, but the start register 0x0F must stay untouched.
TEST_F(RX410Test, FeedBackWithoutPaperOnlyEndsThePage) {
    mechanics_->status = kNoPaper;
    EXPECT_EQ(hardware_->FeedBack(), 1);
    for (const RegisterWrite& w : RegisterWrites(Trace())) EXPECT_NE(w.reg, 0x0F) << "no motor start";
}

// The bound of one simulated second catches a negative amount that is turned into a huge unsigned
// delay.
TEST_F(RX410Test, FeedOnSWithANegativeAmountDoesNotSleep) {
    const std::uint64_t start = Sim().NowUs();
    hardware_->FeedOn_S(-5);
    EXPECT_LT(Sim().NowUs() - start, 1000000u);
}

TEST_F(RX410Test, EndScanSwitchesTheLampOffAndResetsTheChip) {
    hardware_->EndScan();
    const std::vector<RegisterWrite> writes = RegisterWrites(Trace());
    const std::vector<Expect> expected = {Bit(0x03, 4, 0), Reg(0x0E, 0xFF)};
    EXPECT_THAT(Describe(writes, expected), ElementsAreArray(Describe(expected)));
}

TEST_F(RX410Test, AFamilyBuiltWithoutAnAnsweringChipIsNotReadyUntilTheProfileRebuildsIt) {
    // The channel is closed before the second object is built, so its constructor meets a chip
    // that does not answer. The fixture's own object was built earlier and must still report ready
    // at the end, which shows that the flag belongs to each object.
    TheChip().Channel().Close();
    CHardwareRX410 unanswered(Parts());
    EXPECT_EQ(unanswered.IsReady(), 0);
    EXPECT_EQ(unanswered.StartScan(), 0);
    ASSERT_EQ(TheChip().Channel().Open(sim::ScannerVendorId(), sim::kScannerProductId, -1), 1);
    EXPECT_EQ(unanswered.StartScan(), 1) << "the next re-initialisation tries again";
    EXPECT_EQ(unanswered.IsReady(), 0) << "this family's re-initialisation leaves the flag alone";
    EXPECT_EQ(hardware_->IsReady(), 1);
}

TEST_F(RX410Test, FeedInScanReadsThirtyInfraredLinesAndReinitialises) {
    // Thirty lines of 1500 bytes are 45000 bytes. The reads below take them as three blocks of
    // 12000, eight lines each, and a last one of 9000, six lines.
    mechanics_->Schedule(0, std::vector<std::uint8_t>(30 * 1500, 0x80));
    ASSERT_EQ(hardware_->FeedOn(), 1);
    std::vector<Expect> expected;
    FrontEndSet(expected, 225, 10);  // colour values first, then the infrared ones
    Append(expected, {Bit(0x36, 1, 1), Bit(0x33, 1, 0), Bit(0x03, 4, 0)});
    FrontEndSet(expected, 120, 0);
    Append(expected, {Bit(0x35, 7, 1), Bit(0x32, 7, 1), Bit(0x36, 4, 1), Bit(0x33, 4, 0), Bit(0x01, 0, 1),
                      Reg(0x0F, 0xFF), Reg(0x0E, 0xFF)});
    std::vector<RegisterWrite> tail = WritesAfterSetup();
    ASSERT_GE(tail.size(), expected.size());
    // Only the writes up to and including the soft reset are compared; those that follow it in the
    // re-initialisation are cut off.
    tail.resize(expected.size());
    EXPECT_THAT(Describe(tail, expected), ElementsAreArray(Describe(expected)));
    std::vector<std::string> bulk;
    for (const std::string& line : RequestTrace()) {
        if (line.rfind("BULK IN", 0) == 0) bulk.push_back(line);
    }
    EXPECT_THAT(bulk, ElementsAre("BULK IN len 12000", "BULK IN len 12000", "BULK IN len 12000", "BULK IN len 9000"));
}

// ---- Page set-up -------------------------------------------------------------------------------------

// The front-end values each case must load, worked out from the RX410's 300-dpi set (colour gain 225
// and offset 10, gray 220 and 5, infrared 120 and 0), a third of the request's adjustments (truncated)
// and, for infrared, 40 more offset at 300 dpi and 24 above; gains held to 10..250, offsets to 0..250.
struct FrontEndValues {
    int gain, offset;
};
// Cases are filled by position, so the order of the members matters. A colour case may leave out
// the second set, because it is read only for image types 1, 2 and 64.
struct SetupCase {
    const char* name;
    int imageType;
    int resolution;
    int monoChannel = 0;
    int gainAdjust = 0;
    int offsetAdjust = 0;
    bool reverse = false;
    // Counted in chip pixels: 800 for gray, 800 / 8 = 100 for line art and 800 x 3 = 2400 for
    // colour. A 600-dpi request is scanned at half the width, so colour needs 400 x 3 = 1200.
    std::uint32_t bytesPerLine = 0;  // for a page of 800 pixels
    // Colour counts each line three times, so 100 lines give 300. Infrared adds 30 lines: 130 at
    // 300 dpi, and 50 + 30 = 80 when a 600-dpi request is halved.
    std::uint32_t lineRegister = 0;  // registers 0x25-0x27 for 100 lines
    // Infrared pages load this set too, with the extra offset already added: 10 + 40 = 50 at 300
    // dpi and 10 + 24 = 34 at 600.
    FrontEndValues colour{};
    FrontEndValues second{};  // gray (image types 1 and 2) or infrared (64)
};

// Builds the writes in the order the chip must receive them: colour front end, any second front
// end, light source, direction, then scan enable and motor start. The comparison goes element by
// element, so a step moved in the driver has to move here too.
std::vector<Expect> ExpectedAfterSetup(const SetupCase& c) {
    const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    std::vector<Expect> e;
    FrontEndSet(e, u8(c.colour.gain), u8(c.colour.offset));
    if (c.imageType == 2) Append(e, {Reg(0x114, 0x78), Reg(0x115, 0x3C)});
    // Line art uses the same second front-end set as gray; only the two register writes above set
    // it apart.
    if (c.imageType == 1 || c.imageType == 2) {
        FrontEndSet(e, u8(c.second.gain), u8(c.second.offset));
        e.push_back(Bit(0x60, 2, c.monoChannel == 0));
    }
    Append(e, {Bit(0x36, 1, 1), Bit(0x33, 1, 1)});
    if (c.imageType == 64) {
        // For infrared the lamp goes off before the second set is loaded and the infrared light
        // comes on after it. The other types clear the lamp bit and then set it, which shows up as
        // two separate writes.
        e.push_back(Bit(0x03, 4, 0));  // lamp off
        FrontEndSet(e, u8(c.second.gain), u8(c.second.offset));
        Append(e, {Bit(0x35, 7, 1), Bit(0x32, 7, 1)});  // infrared light on
    } else {
        Append(e, {Bit(0x35, 7, 1), Bit(0x32, 7, 0)});
        Append(e, {Bit(0x03, 5, 0), Bit(0x03, 4, 0), Bit(0x03, 4, 1)});  // lamp on
    }
    if (c.reverse) e.push_back(Bit(0x02, 2, 1));
    Append(e, {Bit(0x36, 4, 1), Bit(0x33, 4, 0)});
    Append(e, {Bit(0x01, 0, 1), Reg(0x0F, 0xFF)});  // scan enable, motor start
    return e;
}

TEST_F(RX410Test, PageSetupProgramsEachImageType) {
    const SetupCase cases[] = {
        {"gray", 1, 300, 0, 0, 0, false, 800, 100, {225, 10}, {220, 5}},
        {"gray on channel 2", 1, 300, 2, 0, 0, false, 800, 100, {225, 10}, {220, 5}},
        // -700 / 3 = -233 and -60 / 3 = -20 take every value to its lower limit.
        {"gray adjusted down", 1, 300, 0, -700, -60, false, 800, 100, {10, 0}, {10, 0}},
        {"line art", 2, 300, 0, 0, 0, false, 100, 100, {225, 10}, {220, 5}},
        {"colour", 4, 300, 0, 0, 0, false, 2400, 300, {225, 10}},
        // 100 / 3 = 33 raises the gain past 250; -20 / 3 = -6 lowers the offset to 4.
        {"colour adjusted", 4, 300, 0, 100, -20, false, 2400, 300, {250, 4}},
        {"infrared", 64, 300, 0, 0, 0, false, 800, 130, {225, 50}, {120, 40}},
        {"colour at 600, reversed", 4, 600, 0, 0, 0, true, 1200, 150, {225, 10}},
        // The re-initialisation before this one cleared the reverse flag.
        {"infrared at 600", 64, 600, 0, 0, 0, false, 400, 80, {225, 34}, {120, 24}},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-initialising before each case drops what the case before left behind, such as the
        // reverse flag.
        ASSERT_EQ(hardware_->StartScan(), 1);
        // The reversal must follow StartScan, which would clear it, and precede ClearTrace, so
        // that its own register writes stay out of the comparison.
        if (c.reverse) hardware_->ReverseMotor(0);
        Sim().ClearTrace();
        PageRequest request = Request(c.imageType, c.resolution);
        request.monoChannel = static_cast<std::int16_t>(c.monoChannel);
        request.gainAdjust = static_cast<std::int16_t>(c.gainAdjust);
        request.offsetAdjust = static_cast<std::int16_t>(c.offsetAdjust);
        int pixels = 800, lines = 100;
        ASSERT_EQ(hardware_->StartScanPage(request, &pixels, &lines, 0), 1);

        const std::vector<Expect> expected = ExpectedAfterSetup(c);
        EXPECT_THAT(Describe(WritesAfterSetup(), expected), ElementsAreArray(Describe(expected)));
        EXPECT_EQ(TheChip().State().scan.bytesPerLine, c.bytesPerLine);
        // The line count is spread over three registers, high byte first: 300 lines read back as
        // 0x00, 0x01, 0x2C.
        const std::uint32_t lineRegister = (TheChip().Shadow(0x25) << 16) | (TheChip().Shadow(0x26) << 8) | TheChip().Shadow(0x27);
        EXPECT_EQ(lineRegister, c.lineRegister);
        // Register 0x04 bits 4-5: the channel code, 1 + channel for one-channel scans.
        if (c.imageType == 1) {
            EXPECT_EQ((TheChip().Shadow(0x04) >> 4) & 3, c.monoChannel == 0 ? 1 : c.monoChannel);
        }
        // 600 dpi is scanned at 300.
        EXPECT_EQ(TheChip().Shadow16(0x2C), 2 * 300);
        EXPECT_EQ(pixels, 800) << "the caller's sizes are read, not written";
    }
}

TEST_F(RX410Test, LowResolutionsStretchTheLineTime) {
    // Colour below 200 dpi: 2.1 ms x 200 / 100 = 4.2 ms, about 12600 pixel periods of 1/3 us.
    PageRequest request = Request(4, 100);
    int pixels = 200, lines = 10;
    ASSERT_EQ(hardware_->StartScanPage(request, &pixels, &lines, 0), 1);
    // Three registers hold the line time, high byte first; 12600 would be 0x00, 0x31, 0x38. The
    // range below leaves ten clocks for rounding down.
    const std::uint32_t lineClocks = (TheChip().Shadow(0x7D) << 16) | (TheChip().Shadow(0x7E) << 8) | TheChip().Shadow(0x7F);
    EXPECT_GE(lineClocks, 12590u);
    EXPECT_LE(lineClocks, 12600u);
}

// An empty trace means that no request at all went out, reads included, so a refused page leaves
// the chip as it was.
TEST_F(RX410Test, PageSetupRefusesBadRequestsBeforeTouchingTheChip) {
    struct Case {
        const char* name;
        int imageType;
        int resolution;
        int pixels;
        int lines;
    };
    const Case cases[] = {
        {"image type 3", 3, 300, 800, 100},  {"image type 65", 65, 300, 800, 100},
        {"resolution 0", 1, 0, 800, 100},    {"negative resolution", 4, -300, 800, 100},
        {"no pixels", 1, 300, 0, 100},       {"negative lines", 1, 300, 800, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearTrace();
        PageRequest request = Request(c.imageType, c.resolution);
        int pixels = c.pixels, lines = c.lines;
        EXPECT_EQ(hardware_->StartScanPage(request, &pixels, &lines, 0), 0);
        EXPECT_TRUE(Trace().empty());
    }
    int lines = 100;
    PageRequest request = Request(1, 300);
    // The trace is still empty from the last case, so a null width must also be refused without a
    // request.
    EXPECT_EQ(hardware_->StartScanPage(request, nullptr, &lines, 0), 0);
    EXPECT_TRUE(Trace().empty());
}

// ---- Calibration loading -----------------------------------------------------------------------------

class RX410ReferenceLoadingTest : public RX410Fixture {
protected:
    static constexpr std::size_t kPixels = 1680;  // shading pixels at 300 dpi
    // The three shading streams lie 0x6000 bytes apart, one for each channel.
    static constexpr std::uint32_t kChannelAddress[3] = {0x10014000, 0x1001A000, 0x10020000};

    // Writes 16-bit values, low byte first, one whole channel after another. The full size is 3
    // channels x 1680 pixels x 2 bytes = 10080 bytes; other sizes make the short files. With base
    // 100, values 0 to 1679 hold 100 and value 1680 is the first to hold 101.
    static void WriteReference(const char* name, std::uint16_t base, std::size_t bytes = 6 * kPixels) {
        char path[kMaxPath];
        ASSERT_TRUE(Parts().folder.FileName(name, path));
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::vector<std::uint8_t> data(bytes);
        for (std::size_t i = 0; i + 1 < bytes; i += 2) {
            // Channel c of pixel j holds base + c.
            const std::uint16_t v = static_cast<std::uint16_t>(base + (i / 2) / kPixels);
            data[i] = static_cast<std::uint8_t>(v);
            data[i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
    }

    // The first (offset, gain) pair of each channel's shading stream; all 0 when nothing was uploaded.
    std::vector<std::uint16_t> FirstShadingWords() {
        std::vector<std::uint16_t> words;
        for (std::uint32_t a : kChannelAddress) {
            // In each stream the offset word sits at byte 8 and the gain word at byte 10.
            words.push_back(model_->chip().memory.Word(a + 8));
            words.push_back(model_->chip().memory.Word(a + 10));
        }
        return words;
    }

    int SetUpPage(int imageType) {
        PageRequest request = Request(imageType, 300);
        int pixels = 800, lines = 100;
        return hardware_->StartScanPage(request, &pixels, &lines, 0);
    }
};

// White minus dark is 59900 in every channel, since both files add the channel number. So 16384 x
// 56320 / 59900 = 15404.8 is cut to 15404, and the third channel's higher target gives 16105.
TEST_F(RX410ReferenceLoadingTest, LoadsTheReferencesOfTheImageType) {
    WriteReference("PixOffTrueGray3.dat", 100);
    WriteReference("PixGanTrueGray3.dat", 60000);
    ASSERT_EQ(SetUpPage(1), 1);
    // Gain words: 16384 x target / (white - dark), targets 56320, 56320, 58880.
    EXPECT_THAT(FirstShadingWords(), ElementsAreArray<std::uint16_t>({100, 15404, 101, 15404, 102, 16105}));
}

// The dark levels 7 and 9 differ on purpose: the first offset word alone tells which file was
// loaded, and the second page must replace what the first one uploaded.
TEST_F(RX410ReferenceLoadingTest, InfraredAndColourUseTheirOwnFiles) {
    WriteReference("PixOffIR3.dat", 7);
    WriteReference("PixGanIR3.dat", 50007);
    ASSERT_EQ(SetUpPage(64), 1);
    EXPECT_EQ(FirstShadingWords()[0], 7);
    WriteReference("PixOff3.dat", 9);
    WriteReference("PixGan3.dat", 50009);
    ASSERT_EQ(SetUpPage(4), 1);
    EXPECT_EQ(FirstShadingWords()[0], 9);
}

// Unusable references do not stop the page: set-up still returns 1 and the shading memory stays at
// 0. One missing byte is enough to reject a file, and a good partner does not get uploaded alone.
TEST_F(RX410ReferenceLoadingTest, MissingOrShortFilesAndLineArtUploadNothing) {
    struct Case {
        const char* name;
        int imageType;
        std::size_t darkBytes;  // 0: no file
        std::size_t whiteBytes;
    };
    const Case cases[] = {
        {"no white file", 1, 6 * kPixels, 0},
        {"dark file one value short", 1, 6 * kPixels - 2, 6 * kPixels},
        {"white file one byte short", 1, 6 * kPixels, 6 * kPixels - 1},
        {"line art has no shading", 2, 6 * kPixels, 6 * kPixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char path[kMaxPath];
        // All four names are removed, so a file left by the case before cannot stand in for one
        // this case means to be missing or short.
        for (const char* name : {"PixOffTrueGray3.dat", "PixGanTrueGray3.dat", "PixOff3.dat", "PixGan3.dat"}) {
            ASSERT_TRUE(Parts().folder.FileName(name, path));
            std::filesystem::remove(path);
        }
        const char* dark = c.imageType == 1 ? "PixOffTrueGray3.dat" : "PixOff3.dat";
        const char* white = c.imageType == 1 ? "PixGanTrueGray3.dat" : "PixGan3.dat";
        if (c.darkBytes) WriteReference(dark, 100, c.darkBytes);
        if (c.whiteBytes) WriteReference(white, 60000, c.whiteBytes);
        ASSERT_EQ(SetUpPage(c.imageType), 1);
        EXPECT_THAT(FirstShadingWords(), ElementsAreArray<std::uint16_t>({0, 0, 0, 0, 0, 0}));
    }
}

// ---- Image blocks ------------------------------------------------------------------------------------

class RX410BlockTest : public RX410Fixture {
protected:
    // The sizes come by value and their local copies are passed on by address. The trace is
    // cleared after the set-up so that the tests see only the requests of the block read.
    void SetUpPage(int imageType, int resolution, int pixels, int lines) {
        page_ = Request(imageType, resolution);
        ASSERT_EQ(hardware_->StartScanPage(page_, &pixels, &lines, 0), 1);
        Sim().ClearTrace();
    }
    PageRequest page_{};  // the page the blocks are read for
};

TEST_F(RX410BlockTest, GrayAt600DpiBecomesTwoByTwoSquaresInReverseRowOrder) {
    SetUpPage(1, 600, 800, 10);
    std::vector<std::uint8_t> chip(5 * 400);
    // The pattern changes from pixel to pixel and from row to row, so a shifted column or a
    // swapped row shows up as a mismatch.
    for (std::size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<std::uint8_t>(i * 7 + i / 400);
    mechanics_->Schedule(0, chip);

    std::vector<std::uint8_t> out(10 * 800, 0xEE);
    ASSERT_EQ(hardware_->GetImageBlock(out.data(), 10, page_, 800), 10);
    for (int r = 0; r < 10; ++r) {
        for (int x = 0; x < 800; ++x) {
            // Rows 0 and 1 both show chip row 4, the last one, and rows 8 and 9 show chip row 0;
            // columns 0 and 1 share chip pixel 0.
            ASSERT_EQ(out[r * 800 + x], chip[(4 - r / 2) * 400 + x / 2]) << "row " << r << " pixel " << x;
        }
    }
    // The chip is asked for 5 x 400 = 2000 bytes, not the 8000 delivered; 2000 is 0x07D0, sent low
    // byte first as 0xD0, 0x07.
    EXPECT_THAT(RequestTrace(), ElementsAreArray({Out(0x82, 0, {0, 0, 0, 0x10, 0xD0, 0x07, 0, 0}),
                                                  std::string("BULK IN len 2000")}));
}

// Pixel 0 of the first line is R 1, G 2, B 3 and comes out as 3, 2, 1. The second line, 11 to 16,
// fills the first output row.
TEST_F(RX410BlockTest, ColourSwapsTheOuterSamplesAndDeliversTheLastLineFirst) {
    SetUpPage(4, 300, 2, 2);
    // The chip sends each line as three planes: R0 R1, G0 G1, B0 B1.
    mechanics_->Schedule(0, {1, 4, 2, 5, 3, 6, 11, 14, 12, 15, 13, 16});
    std::vector<std::uint8_t> out(2 * 6);
    ASSERT_EQ(hardware_->GetImageBlock(out.data(), 2, page_, 2), 2);
    EXPECT_THAT(out, ElementsAreArray<std::uint8_t>({13, 12, 11, 16, 15, 14, 3, 2, 1, 6, 5, 4}));
}

// Six chip bytes become 24: each pixel is repeated across and the whole row once more below.
TEST_F(RX410BlockTest, ColourAt600DpiRepeatsEveryPixel) {
    SetUpPage(4, 600, 4, 2);  // read as one line of two pixels
    mechanics_->Schedule(0, {1, 4, 2, 5, 3, 6});
    std::vector<std::uint8_t> out(2 * 12);
    ASSERT_EQ(hardware_->GetImageBlock(out.data(), 2, page_, 4), 2);
    const std::vector<std::uint8_t> row = {3, 2, 1, 3, 2, 1, 6, 5, 4, 6, 5, 4};
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 12), row);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 12, out.end()), row);
}

// 0xA5 is 10100101; with each bit doubled it reads 11001100 00110011, or 0xCC 0x33, and that row
// is delivered twice.
TEST_F(RX410BlockTest, LineArtAt600DpiDoublesEveryBit) {
    SetUpPage(2, 600, 16, 2);  // one line of one byte
    mechanics_->Schedule(0, {0xA5});
    std::vector<std::uint8_t> out(4);
    ASSERT_EQ(hardware_->GetImageBlock(out.data(), 2, page_, 16), 2);
    EXPECT_THAT(out, ElementsAreArray<std::uint8_t>({0xCC, 0x33, 0xCC, 0x33}));
}

TEST_F(RX410BlockTest, Type65ReadsTheBlockAndDeliversNothing) {
    SetUpPage(1, 300, 4, 2);
    // Page set-up refuses type 65, so the page is set up as gray and only the block request
    // carries the type. The 4 x 2 = 8 bytes are still fetched from the chip, yet the result is 0
    // and the buffer keeps its 0xEE fill.
    page_ = Request(65, 300);
    mechanics_->Schedule(0, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<std::uint8_t> out(8, 0xEE);
    EXPECT_EQ(hardware_->GetImageBlock(out.data(), 2, page_, 4), 0);
    EXPECT_THAT(RequestTrace(), ::testing::Contains(std::string("BULK IN len 8")));
    EXPECT_THAT(out, ::testing::Each(0xEE));
}

// Each bad argument must be caught before the transfer. The buffer holds 64 bytes, so 40000 rows
// of 4 pixels would run far past its end if the row count were accepted.
TEST_F(RX410BlockTest, BadBlockRequestsReadNothing) {
    SetUpPage(1, 300, 4, 2);
    std::vector<std::uint8_t> out(64);
    EXPECT_EQ(hardware_->GetImageBlock(nullptr, 2, page_, 4), 0);
    EXPECT_EQ(hardware_->GetImageBlock(out.data(), 0, page_, 4), 0);
    EXPECT_EQ(hardware_->GetImageBlock(out.data(), -2, page_, 4), 0);
    EXPECT_EQ(hardware_->GetImageBlock(out.data(), 2, page_, -4), 0);
    EXPECT_EQ(hardware_->GetImageBlock(out.data(), 2, page_, 8), 0) << "wider than the chip's lines";
    EXPECT_EQ(hardware_->GetImageBlock(out.data(), 40000, page_, 4), 0) << "more rows than a result can count";
    // The type is changed after a valid set-up, because StartScanPage would have refused type 3
    // itself.
    page_ = Request(3, 300);
    EXPECT_EQ(hardware_->GetImageBlock(out.data(), 2, page_, 4), 0);
    // The trace was last cleared in the set-up, so this one check covers all the calls above.
    EXPECT_TRUE(Trace().empty());
}

}  // namespace
}  // namespace n40::test
