// The RX720P and Norvex40 hardware controls against their simulated boards with scripted image data:
// the indicators, the one- and two-sided block reading (sides separated and put in their buffers,
// the front mirrored back, line-art threshold, 1200 dpi read at half the pixels and lines and doubled)
// and the host's adjustments on the front end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "families/norvex40/hardware.h"
#include "families/rx720p/hardware.h"
#include "norvex40.h"
#include "sim/fake_mechanics.h"
#include "support/driver_fixture.h"
#include "support/register_writes.h"

namespace n40 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint8_t kNoPaper = 0x08;  // status register bit 3

// Drives one family's hardware control directly on a simulated board whose image bytes the test
// scripts itself. Hardware is the concrete control class. A test sets up a page with SetUpPage,
// queues the raw bytes with Schedule, then calls the block read and compares the buffers.
template <class Hardware>
class TwoSidedBlockFixture : public test::DriverFixture {
protected:
    void Open(sim::Family family, const char* name) {
        model_ = &AddScanner(0, family);
        auto mechanics = std::make_unique<test::FakeMechanics>(&log_);
        // The raw pointer is taken before ownership moves to the model in SetMechanics below, as
        // the unique_ptr is empty afterwards. Tests use it to queue data, and the model owns the
        // object.
        mechanics_ = mechanics.get();
        mechanics_->status = kNoPaper;
        mechanics_->words = 1;  // image data waiting as soon as a scan starts
        model_->SetMechanics(std::move(mechanics));
        ASSERT_EQ(IO_HasScanner(name), 1);
        // The cast gives null if the driver picked another family's control, and the assertion
        // then ends Open before a test can use the pointer.
        hardware_ = dynamic_cast<Hardware*>(Parts().hardware);
        ASSERT_NE(hardware_, nullptr);
        mechanics_->status = 0;  // paper at the sensor
        // Drops the traffic of opening the scanner, so that a test which expects an empty trace
        // sees only its own calls.
        Sim().ClearTrace();
    }
    // A page set up on the chip as the host's request would be: `pixels` x `lines` at `resolution`.
    PageRequest SetUpPage(int imageType, int resolution, int pixels, int lines, bool twoSided, int calibration = 0) {
        // The window fields and the threshold stay 0. The page size goes in through pixels and
        // lines instead, and these are local copies, so a change StartScanPage makes to them does
        // not reach the test.
        PageRequest page{};
        page.imageType = static_cast<std::int16_t>(imageType);
        page.resolution = static_cast<std::int16_t>(resolution);
        page.gamma = 10;
        page.highlight = 255;
        // Must be set before StartScanPage: with dualScan 0 the Norvex40 control refuses the page,
        // as the last test shows.
        Settings().dualScan = twoSided ? 1 : 0;
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(hardware_->StartScanPage(page, &pixels, &lines, calibration), 1);
        return page;
    }

    sim::ScannerModel* model_ = nullptr;
    test::FakeMechanicsLog log_;
    test::FakeMechanics* mechanics_ = nullptr;
    Hardware* hardware_ = nullptr;
};

class RX720PBlockTest : public TwoSidedBlockFixture<CHardwareRX720P> {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // A failed ASSERT inside Open only returns from Open, so nothing may follow it here that
        // relies on hardware_. gtest then skips the test body.
        Open(sim::Family::kRX720P, "RX720P");
    }
};

class Norvex40BlockTest : public TwoSidedBlockFixture<CHardwareNorvex40> {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        Open(sim::Family::kNorvex40, "Norvex40");
    }
};

TEST_F(RX720PBlockTest, IndicatorsOutsideZeroAndOneAnswerWhichMinusOneAndWriteNothing) {
    EXPECT_EQ(hardware_->IndicatorOn(2), 1);
    EXPECT_EQ(hardware_->IndicatorOff(2), 1);
    EXPECT_EQ(hardware_->IndicatorOn(-1), -2);
    // The return value alone does not show a refusal: index 2 answers 2 - 1 = 1, the same as the
    // successful call for indicator 1 below. Only the empty trace tells them apart.
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(hardware_->IndicatorOn(1), 1);
    const auto writes = test::RegisterWrites(Trace());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].reg, 0x34);
    EXPECT_EQ(writes[0].value & 0x04, 0x04) << "port 0x31 bit 2 an output";
    // The order matters to this test: the direction write to 0x34 comes before the level write to
    // 0x31.
    EXPECT_EQ(writes[1].reg, 0x31);
    EXPECT_EQ(writes[1].value & 0x06, 0x04) << "indicator 1 on, indicator 0 untouched";
}

TEST_F(RX720PBlockTest, OneSidedGrayRowsComeMirrored) {
    const PageRequest page = SetUpPage(1, 300, 4, 3, false);
    mechanics_->Schedule(0, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4});
    std::vector<std::uint8_t> out(12);
    ASSERT_EQ(hardware_->GetImageBlock(out.data(), 3, page, 4), 3);
    // Each row is reversed within itself: 1 2 3 4 becomes 4 3 2 1.
    EXPECT_THAT(out, ElementsAreArray<std::uint8_t>({4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1}));
}

TEST_F(RX720PBlockTest, OneSidedLineArtOfAnOddByteCountIsATrueMirror) {
    // 24 pixels: three bytes; the middle byte's bits are reversed as well.
    const PageRequest page = SetUpPage(2, 300, 24, 1, false);
    mechanics_->Schedule(0, {0x80, 0x0F, 0x01});
    std::vector<std::uint8_t> out(3);
    ASSERT_EQ(hardware_->GetImageBlock(out.data(), 1, page, 24), 1);
    // The outer bytes change places and have their bits reversed: the last, 0x01, becomes 0x80 in
    // front, and the first, 0x80, becomes 0x01 at the end. The middle 0x0F stays in place and
    // becomes 0xF0.
    EXPECT_THAT(out, ElementsAre(0x80, 0xF0, 0x01));
}

TEST_F(RX720PBlockTest, TwoSidedGraySideAGoesToTheSecondBufferSideBMirroredToTheFirst) {
    const PageRequest page = SetUpPage(1, 300, 2, 1, true);
    mechanics_->Schedule(0, {10, 20, 11, 21});  // A0 B0 A1 B1
    std::vector<std::uint8_t> first(2), second(2);
    ASSERT_EQ(hardware_->GetImageBlockDual(first.data(), second.data(), 1, page, 2), 1);
    EXPECT_THAT(second, ElementsAre(10, 11));
    // B0 B1 is 20 21, so the mirrored row starts with 21. The Norvex40 assigns its bytes the other
    // way round: there the first byte of each pair goes to the first buffer.
    EXPECT_THAT(first, ElementsAre(21, 20));
}

TEST_F(RX720PBlockTest, TwoSidedLineArtThresholdZeroUses100) {
    PageRequest page = SetUpPage(2, 300, 8, 1, true);
    page.threshold = 0;
    // Side A: 100 101 100 101 ...; side B: 101 101 100 100 ...
    const std::vector<std::uint8_t> a = {100, 101, 100, 101, 255, 0, 99, 102};
    const std::vector<std::uint8_t> b = {101, 101, 100, 100, 0, 0, 0, 255};
    std::vector<std::uint8_t> line;
    // Two-sided line art reaches the driver as gray bytes, A and B in turn, so 8 pixels take 16
    // bytes. The driver applies the threshold and packs each side into one byte.
    for (std::size_t k = 0; k < 8; ++k) {
        line.push_back(a[k]);
        line.push_back(b[k]);
    }
    mechanics_->Schedule(0, line);
    std::vector<std::uint8_t> first(1), second(1);
    ASSERT_EQ(hardware_->GetImageBlockDual(first.data(), second.data(), 1, page, 8), 1);
    // The comparison is strict: 100 gives 0 and 101 gives 1. Side A, 100 101 100 101 255 0 99 102,
    // becomes 0 1 0 1 1 0 0 1, with the first pixel in the top bit.
    EXPECT_EQ(second[0], 0b01011001);
    EXPECT_EQ(first[0], 0b10000011) << "side B mirrored: 255 0 0 0 100 100 101 101";
}

TEST_F(RX720PBlockTest, At1200DpiHalfThePixelsAndLinesAreReadAndDoubled) {
    const PageRequest page = SetUpPage(1, 1200, 8, 4, true);
    // Two scanned lines of four pixels per side. In the first line side A is 1 2 3 4 and side B is
    // 5 6 7 8; in the second A is 11 to 14 and B is 15 to 18.
    mechanics_->Schedule(0, {1, 5, 2, 6, 3, 7, 4, 8, 11, 15, 12, 16, 13, 17, 14, 18});
    Sim().ClearTrace();
    std::vector<std::uint8_t> first(32), second(32);
    // The count asked for and returned is in output lines, 4, although only 2 are read from the
    // chip. Each buffer therefore needs 8 x 4 = 32 bytes.
    ASSERT_EQ(hardware_->GetImageBlockDual(first.data(), second.data(), 4, page, 8), 4);
    EXPECT_THAT(RequestTrace(), ::testing::Contains(std::string("BULK IN len 16"))) << "2 lines of 2 x 4 pixels";
    const std::vector<std::uint8_t> back0 = {1, 1, 2, 2, 3, 3, 4, 4}, back1 = {11, 11, 12, 12, 13, 13, 14, 14};
    const std::vector<std::uint8_t> front0 = {8, 8, 7, 7, 6, 6, 5, 5}, front1 = {18, 18, 17, 17, 16, 16, 15, 15};
    std::vector<std::uint8_t> wantBack, wantFront;
    for (const auto* row : {&back0, &back0, &back1, &back1}) wantBack.insert(wantBack.end(), row->begin(), row->end());
    for (const auto* row : {&front0, &front0, &front1, &front1}) wantFront.insert(wantFront.end(), row->begin(), row->end());
    EXPECT_EQ(second, wantBack);
    EXPECT_EQ(first, wantFront);
}

TEST_F(RX720PBlockTest, At1200DpiTheChipIsSetUpFor600WithHalfThePixels) {
    SetUpPage(1, 1200, 800, 100, false);
    // One-sided gray takes one byte per pixel, so the 800 pixels asked for at 1200 dpi become 400
    // bytes, while the same width at 600 dpi keeps all 800.
    EXPECT_EQ(TheChip().State().scan.bytesPerLine, 400u);
    SetUpPage(1, 600, 800, 100, false);
    EXPECT_EQ(TheChip().State().scan.bytesPerLine, 800u);
}

// Front-end registers as the set-up left them: register -> last value written through 0x51/0x5E.
std::map<int, int> FrontEndValues(const std::vector<test::RegisterWrite>& writes) {
    std::map<int, int> values;
    // Until a first write to 0x51 selects a register, data written to 0x5E belongs to none and is
    // ignored. A selection holds until the next one, and a later value replaces an earlier one.
    int selected = -1;
    for (const test::RegisterWrite& w : writes) {
        if (w.reg == 0x51) selected = w.value;
        if (w.reg == 0x5E && selected >= 0) values[selected] = w.value;
    }
    return values;
}

TEST_F(RX720PBlockTest, PageScanRaisesTheGainByOneAndLowersTheOffsetByOneWithZeroAdjustments) {
    Sim().ClearTrace();
    SetUpPage(4, 300, 800, 10, false, 1);  // a calibration strip: no adjustments
    const auto strip = FrontEndValues(test::RegisterWrites(Trace()));
    // Without this the second map would also hold the strip's writes, and a register the page scan
    // never wrote would pass the count check below.
    Sim().ClearTrace();
    SetUpPage(4, 300, 800, 10, false, 0);  // a page scan with the host's adjustments 0
    const auto page = FrontEndValues(test::RegisterWrites(Trace()));
    for (int reg : {0x28, 0x29, 0x2A}) {
        // Checked before the comparison because at() throws on a missing key. The test compares
        // the two set-ups with each other, so it does not depend on the absolute gain and offset
        // values.
        ASSERT_TRUE(strip.count(reg) && page.count(reg)) << reg;
        EXPECT_EQ(page.at(reg), strip.at(reg) + 1) << "gain register " << reg;
    }
    for (int reg : {0x20, 0x21, 0x22}) {
        ASSERT_TRUE(strip.count(reg) && page.count(reg)) << reg;
        EXPECT_EQ(page.at(reg), strip.at(reg) - 1) << "offset register " << reg;
    }
}

TEST_F(Norvex40BlockTest, TwoSidedGrayEvenBytesMirroredToTheFirstBufferOddBytesToTheSecond) {
    const PageRequest page = SetUpPage(1, 300, 3, 1, true);
    mechanics_->Schedule(0, {10, 20, 11, 21, 12, 22});  // A0 B0 A1 B1 A2 B2
    std::vector<std::uint8_t> first(3), second(3);
    ASSERT_EQ(hardware_->GetImageBlockDual(first.data(), second.data(), 1, page, 3), 1);
    EXPECT_THAT(first, ElementsAre(12, 11, 10));
    EXPECT_THAT(second, ElementsAre(20, 21, 22));
}

TEST_F(Norvex40BlockTest, TwoSidedColourPixelsTakeThePlanesLastToFirst) {
    const PageRequest page = SetUpPage(4, 300, 1, 1, true);
    // P1 = {a0, b0}, P2 = {c0, d0}, P3 = {e0, f0}.
    mechanics_->Schedule(0, {0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0});
    std::vector<std::uint8_t> first(3), second(3);
    ASSERT_EQ(hardware_->GetImageBlockDual(first.data(), second.data(), 1, page, 1), 1);
    // The first byte of each pair belongs to the first side, giving A0 C0 E0, which is stored in
    // reverse. With a single pixel the mirroring has no effect, so this shows the byte order
    // within a pixel alone.
    EXPECT_THAT(first, ElementsAre(0xE0, 0xC0, 0xA0));
    EXPECT_THAT(second, ElementsAre(0xF0, 0xD0, 0xB0));
}

TEST_F(Norvex40BlockTest, TwoSidedLineArtArrivesAsEightBitGray) {
    PageRequest page = SetUpPage(2, 300, 2, 1, true);
    page.threshold = 0;
    mechanics_->Schedule(0, {100, 7, 101, 250});
    // One byte per pixel, not packed bits. The 0xEE fill makes a byte that was never written stand
    // out.
    std::vector<std::uint8_t> first(2, 0xEE), second(2, 0xEE);
    ASSERT_EQ(hardware_->GetImageBlockDual(first.data(), second.data(), 1, page, 2), 1);
    // 100 and 101 lie on either side of the RX720P's default threshold, yet both arrive unchanged,
    // only mirrored.
    EXPECT_THAT(first, ElementsAre(101, 100));
    EXPECT_THAT(second, ElementsAre(7, 250));
}

TEST_F(Norvex40BlockTest, OneSidedPageIsNotSetUp) {
    PageRequest page{};
    page.imageType = 1;
    page.resolution = 300;
    int pixels = 100, lines = 10;
    Settings().dualScan = 0;
    // Calls StartScanPage directly because SetUpPage expects the answer 1, and here the refusal,
    // 0, is the wanted result.
    EXPECT_EQ(hardware_->StartScanPage(page, &pixels, &lines, 0), 0);
}

}  // namespace
}  // namespace n40
