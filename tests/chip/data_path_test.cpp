// Start, read and end of a scan against the simulated chip: the waits, the bulk read of whole line
// blocks, colour interleaving, and what a short or oversized read leaves in the buffer.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "asic_fixture.h"
#include "chip/chip.h"
#include "chip/data_path.h"

namespace n40 {
namespace {

using test::In;
using test::Out;
using test::ScriptedMechanics;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

class DataPathTest : public test::AsicFixture {
protected:
    // Sets up a scan of `pixels` pixels and hands the chip `lines` lines of channel-ordered data.
    void SetupScan(std::uint8_t colorMode, std::uint8_t bits, std::int32_t pixels, const Bytes& image) {
        ScanSetupRecord r = ColourRecord();
        r.colorMode = colorMode;
        r.bitsPerSample = bits;
        r.pixels = pixels;
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(chip_.SetupScan(&r), 1);
        ::testing::internal::GetCapturedStdout();
        Mechanics().image = image;
        Sim().ClearTrace();
    }
    static std::string Announce(std::uint32_t length) {
        return Out(0x82, 0, {0x00, 0x00, 0x00, 0x10, static_cast<std::uint8_t>(length),
                             static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length >> 16),
                             static_cast<std::uint8_t>(length >> 24)});
    }
};

TEST_F(DataPathTest, StartScanReturnsAtOnceWhenTheScanHasFinished) {
    Mechanics().status = ScriptedMechanics::kScanFinished | ScriptedMechanics::kBufferEmpty;
    ASSERT_EQ(chip_.StartScan(), 1);
    // Scan enable (register 0x01 bit 0), motor start, one status read; 0x102 is never read.
    EXPECT_THAT(RequestTrace(), ElementsAre(Out(0x83, 0, {0x01, 0x01}), Out(0x83, 0, {0x0F, 0xFF}),
                                            In(0x18E, 0x0122, 2)));
}

TEST_F(DataPathTest, StartScanWaitsForTheWordCounter) {
    Mechanics().status = 0;  // buffer no longer empty
    Mechanics().words = 64;
    Mechanics().wordsFromUs = Sim().NowUs() + 5000;  // words appear 5 ms later
    ASSERT_EQ(chip_.StartScan(), 1);
    const auto requests = RequestTrace();
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[2], In(0x18E, 0x0122, 2));
    EXPECT_EQ(requests.back(), In(0x18E, 0x0222, 5));  // the 32-bit counter at 0x102
}

TEST_F(DataPathTest, StartScanGivesUpAfterSixtySecondsWithTheScanStillEnabled) {
    Mechanics().status = ScriptedMechanics::kBufferEmpty;
    const double start = NowMs();
    EXPECT_EQ(chip_.StartScan(), 0);
    EXPECT_GE(NowMs() - start, 59999.0);
    EXPECT_EQ(Chip().Reg(0x01) & 0x01, 1);

    // The counter phase has its own 60 seconds.
    Mechanics().status = 0;
    Mechanics().words = 0;
    EXPECT_EQ(chip_.WaitForData(), 0);

    Sim().ClearTrace();
    ASSERT_EQ(chip_.EndScan(), 1);
    EXPECT_EQ(Chip().Reg(0x01) & 0x01, 0);
    EXPECT_EQ(RequestTrace().size(), 1u);
}

TEST_F(DataPathTest, ColourLinesAreInterleaved) {
    // Two 4-pixel lines: R0 R1 R2 R3 G0 .. B3.
    SetupScan(0, 8, 4, {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33,
                        0x40, 0x41, 0x42, 0x43, 0x50, 0x51, 0x52, 0x53, 0x60, 0x61, 0x62, 0x63});
    Bytes buffer(24);
    ASSERT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 2), 1);
    EXPECT_EQ(buffer, (Bytes{0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x12, 0x22, 0x32, 0x13, 0x23, 0x33,
                             0x40, 0x50, 0x60, 0x41, 0x51, 0x61, 0x42, 0x52, 0x62, 0x43, 0x53, 0x63}));
    // One header request and one bulk read for the whole block.
    EXPECT_THAT(RequestTrace(), ElementsAre(Announce(24), "BULK IN len 24"));
}

TEST_F(DataPathTest, SixteenBitColourMovesWholeSamples) {
    SetupScan(0, 16, 2, {0xA0, 0x01, 0xA1, 0x02, 0xB0, 0x03, 0xB1, 0x04, 0xC0, 0x05, 0xC1, 0x06});
    Bytes buffer(12);
    ASSERT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 1), 1);
    EXPECT_EQ(buffer, (Bytes{0xA0, 0x01, 0xB0, 0x03, 0xC0, 0x05, 0xA1, 0x02, 0xB1, 0x04, 0xC1, 0x06}));
}

TEST_F(DataPathTest, GrayLinesArriveAsRead) {
    Bytes image(3 * 10);
    std::iota(image.begin(), image.end(), 1);
    SetupScan(1, 8, 10, image);
    Bytes buffer(30);
    ASSERT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 3), 1);
    EXPECT_EQ(buffer, image);
}

// A transfer the device completes short is followed by a read of the remainder; the block succeeds
// only when every line has arrived.
TEST_F(DataPathTest, ShortDeliveryIsCompletedByReadingTheRemainder) {
    Bytes image(24);
    std::iota(image.begin(), image.end(), 1);
    SetupScan(1, 8, 12, image);
    Sim().Arm({sim::FaultKind::kShortRead, 2, 10});  // the bulk read after the header delivers 10 bytes
    Bytes buffer(24, 0xEE);
    ASSERT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 2), 1);
    EXPECT_EQ(buffer, image);
    EXPECT_THAT(RequestTrace(), ElementsAre(Announce(24), "BULK IN len 24", Announce(14), "BULK IN len 14"));
}

TEST_F(DataPathTest, ARemainderThatBringsNothingFailsTheBlock) {
    // The first read brings 10 of 24 bytes, the read of the remainder completes with none: the
    // device has no more to give, and the block is not complete.
    Bytes image(24);
    std::iota(image.begin(), image.end(), 1);
    SetupScan(1, 8, 12, image);
    Sim().Arm({sim::FaultKind::kShortRead, 2, 10});
    Sim().Arm({sim::FaultKind::kShortRead, 4, 0});
    Bytes buffer(24, 0xEE);
    EXPECT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 2), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Bytes(image.begin(), image.begin() + 10));
    EXPECT_EQ(Bytes(buffer.begin() + 10, buffer.end()), Bytes(14, 0x00));
    EXPECT_THAT(RequestTrace(), ElementsAre(Announce(24), "BULK IN len 24", Announce(14), "BULK IN len 14"));
}

TEST_F(DataPathTest, LinesThatNeverArriveFailTheReadAndLeaveZerosNotStaleBytes) {
    // Only the first of two lines ever comes: the read of the remainder waits out the transfer
    // time-out and the block fails.
    SetupScan(0, 8, 4, Bytes(12, 0x77));
    Sim().Arm({sim::FaultKind::kShortRead, 2, 12});
    Bytes buffer(24, 0xEE);
    const double start = NowMs();
    EXPECT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 2), 0);
    EXPECT_GE(NowMs() - start, 6000.0);
    EXPECT_LT(NowMs() - start, 6100.0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), Bytes(12, 0x77));
    EXPECT_EQ(Bytes(buffer.begin() + 12, buffer.end()), Bytes(12, 0x00));
    EXPECT_THAT(RequestTrace(), ElementsAre(Announce(24), "BULK IN len 24", Announce(12), "BULK IN len 12 FAIL"));

    // A read that fails outright hands on no stale bytes either.
    Mechanics().image.assign(24, 0x77);
    Mechanics().taken = 0;
    Sim().Arm({sim::FaultKind::kFail, 2});
    buffer.assign(24, 0xEE);
    EXPECT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 2), 0);
    EXPECT_EQ(buffer, Bytes(24, 0x00));
}

TEST_F(DataPathTest, BlockThatDoesNotFitIsRefusedBeforeAnyRequest) {
    SetupScan(0, 8, 1000, {});
    // 3000 bytes per line x 1 500 000 lines does not fit a 32-bit transfer length.
    Bytes buffer(16);
    EXPECT_EQ(chip_.ReadLines(buffer.data(), SIZE_MAX, 1500000), 0);
    EXPECT_TRUE(RequestTrace().empty());
    EXPECT_EQ(chip_.ReadLines(nullptr, 3000, 1), 0);
    EXPECT_TRUE(RequestTrace().empty());
    // One line of 3000 bytes does not fit the 16 the caller has, nor two lines in one byte less
    // than two lines.
    EXPECT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 1), 0);
    buffer.resize(5999);
    EXPECT_EQ(chip_.ReadLines(buffer.data(), buffer.size(), 2), 0);
    EXPECT_TRUE(RequestTrace().empty());
}

}  // namespace
}  // namespace n40
