// The RX640 hardware control against the simulated RX640 board through the exports: the flash
// requests on the wire (sector erases, page programs in pieces, reads), the checks that send nothing
// for a bad range, the buttons and the second sensor, the page set-up's RX640 edge cases.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "families/scan_hardware.h"
#include "families/scan_params.h"
#include "norvex40.h"
#include "sim/mech.h"
#include "sim/serial_flash.h"
#include "support/driver_fixture.h"
#include "support/register_writes.h"

namespace n40 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The flash requests of the trace (0x8B out, 0x8A in), as "erase 07 D0 00", "address 00000100",
// "data 64", "read 64".
std::vector<std::string> FlashRequests(const std::vector<sim::TraceEntry>& trace) {
    std::vector<std::string> lines;
    for (const sim::TraceEntry& e : trace) {
        char line[64];
        if (e.kind == sim::TraceEntry::Kind::kControlOut && e.value == 0x8B) {
            if (e.index == 0x11 && e.data.size() == 3) {
                std::snprintf(line, sizeof line, "erase %02X %02X %02X", e.data[0], e.data[1], e.data[2]);
            } else if (e.index == 0x0B && e.data.size() == 4) {
                std::snprintf(line, sizeof line, "address %02X%02X%02X%02X", e.data[3], e.data[2], e.data[1],
                              e.data[0]);
            } else if (e.index == 0x0F) {
                std::snprintf(line, sizeof line, "data %u", e.length);
            } else {
                std::snprintf(line, sizeof line, "0x8B index %u", e.index);
            }
        } else if (e.kind == sim::TraceEntry::Kind::kControlIn && e.value == 0x8A) {
            std::snprintf(line, sizeof line, "read %u", e.length);
        } else {
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

class RX640HardwareTest : public test::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        model_ = &AddScanner(0, sim::Family::kRX640);
        mech_ = &sim::InstallScanMechanics(*model_);
        ASSERT_EQ(IO_HasScanner("RX640"), 1);
        Sim().ClearTrace();
    }
    sim::SerialFlash& Flash() { return *model_->Flash(); }

    sim::ScannerModel* model_ = nullptr;
    sim::ScanMechanics* mech_ = nullptr;
};

TEST_F(RX640HardwareTest, WriteFlashOf600BytesErasesEightSectorsAndProgramsTwoPagesAndTheRest) {
    std::vector<std::uint8_t> data(600);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    Flash().SetContents(0x70000, std::vector<std::uint8_t>(16, 0x00));  // an old marker-like pattern
    ASSERT_EQ(IO_WriteFlash(data.data(), 0, 600), 1);
    EXPECT_THAT(FlashRequests(Trace()),
                ElementsAre("erase 00 00 00", "erase 01 00 00", "erase 02 00 00", "erase 03 00 00", "erase 04 00 00",
                            "erase 05 00 00", "erase 06 00 00", "erase 07 00 00",
                            "address 00000000", "data 64", "data 64", "data 64", "data 64",
                            "address 00000100", "data 64", "data 64", "data 64", "data 64",
                            "address 00000200", "data 64", "data 24"));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Flash().Contents().begin()));
    EXPECT_EQ(Flash().Contents()[0x70000], 0xFF) << "the eighth sector is erased";
    EXPECT_EQ(Flash().IgnoredWrites(), 0);

    Sim().ClearTrace();
    std::vector<std::uint8_t> back(600);
    ASSERT_EQ(IO_ReadFlash(back.data(), 0, 600), 1);
    EXPECT_EQ(back, data);
    EXPECT_THAT(FlashRequests(Trace()),
                ElementsAre("address 00000000", "read 64", "read 64", "read 64", "read 64", "address 00000100",
                            "read 64", "read 64", "read 64", "read 64", "address 00000200", "read 64", "read 24"));
}

// The part programs within one 256-byte page (a program that runs past the page's end wraps to its
// start): a write from an address inside a page is cut at every page boundary.
TEST_F(RX640HardwareTest, AWriteFromInsideAPageIsProgrammedPageByPage) {
    std::vector<std::uint8_t> data(600);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    ASSERT_EQ(IO_WriteFlash(data.data(), 0x1F0, 600), 1);
    std::vector<std::string> programs;
    std::uint32_t at = 0, bytes = 0;
    for (const sim::TraceEntry& e : Trace()) {
        if (e.kind != sim::TraceEntry::Kind::kControlOut || e.value != 0x8B) continue;
        if (e.index == 0x0B && e.data.size() == 4) {
            if (bytes) programs.push_back(std::to_string(at) + "+" + std::to_string(bytes));
            at = e.data[0] | (e.data[1] << 8) | (e.data[2] << 16) | (static_cast<std::uint32_t>(e.data[3]) << 24);
            bytes = 0;
        } else if (e.index == 0x0F) {
            bytes += e.length;
        }
    }
    if (bytes) programs.push_back(std::to_string(at) + "+" + std::to_string(bytes));
    // 0x1F0 + 16 ends the first page, then two whole pages, then the rest.
    EXPECT_THAT(programs, ElementsAre("496+16", "512+256", "768+256", "1024+72"));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Flash().Contents().begin() + 0x1F0));
    std::vector<std::uint8_t> back(600);
    ASSERT_EQ(IO_ReadFlash(back.data(), 0x1F0, 600), 1);
    EXPECT_EQ(back, data);
}

TEST_F(RX640HardwareTest, EraseAddressGoesMostSignificantFirstAndAProgramOf150IsThreePieces) {
    const std::vector<std::uint8_t> data(150, 0x5A);
    ASSERT_EQ(IO_WriteFlash(data.data(), 0x7D000, 0), 1) << "length 0 still erases the eight sectors";
    const std::vector<std::string> erase = FlashRequests(Trace());
    ASSERT_EQ(erase.size(), 8u);
    EXPECT_EQ(erase[0], "erase 07 D0 00");
    EXPECT_EQ(erase[7], "erase 0E D0 00");

    Sim().ClearTrace();
    ASSERT_EQ(Parts().hardware->WriteFlashBlock(data.data(), 0x7D000, 150), 1);
    EXPECT_THAT(FlashRequests(Trace()), ElementsAre("address 0007D000", "data 64", "data 64", "data 22"));
    EXPECT_EQ(Flash().Contents()[0x7D000 + 149], 0x5A);
}

TEST_F(RX640HardwareTest, BadFlashArgumentsAnswerZeroAndSendNothing) {
    std::vector<std::uint8_t> buffer(256, 1);
    struct Case {
        const char* name;
        std::uint8_t* buffer;
        int address;
        int length;
    } cases[] = {
        {"negative length", buffer.data(), 0, -1},
        {"null buffer", nullptr, 0, 16},
        {"negative address", buffer.data(), -256, 16},
        {"range beyond the flash", buffer.data(), 0x100000 - 8, 16},
        {"address beyond the flash", buffer.data(), 0x100000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearTrace();
        EXPECT_EQ(IO_ReadFlash(c.buffer, c.address, c.length), 0);
        EXPECT_EQ(IO_WriteFlash(c.buffer, c.address, c.length), 0);
        EXPECT_EQ(Parts().hardware->WriteFlashBlock(c.buffer, c.address, c.length), 0);
        EXPECT_EQ(Parts().hardware->ReadFlashBlock(c.buffer, c.address, c.length), 0);
        EXPECT_TRUE(Trace().empty()) << Trace().size() << " requests sent";
    }
    // A write whose eight erased sectors would run past the end of the flash.
    Sim().ClearTrace();
    EXPECT_EQ(IO_WriteFlash(buffer.data(), 0x90000, 16), 0);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(RX640HardwareTest, AFailedEraseFailsTheWriteAndProgramsNothing) {
    const std::vector<std::uint8_t> data(300, 0x11);
    // Which request of a clean write is the third erase.
    ASSERT_EQ(IO_WriteFlash(data.data(), 0, 300), 1);
    int erases = 0, third = 0;
    for (std::size_t i = 0; i < Trace().size() && !third; ++i) {
        const sim::TraceEntry& e = Trace()[i];
        if (e.kind == sim::TraceEntry::Kind::kControlOut && e.value == 0x8B && e.index == 0x11 && ++erases == 3) {
            third = static_cast<int>(i) + 1;
        }
    }
    ASSERT_GT(third, 0);
    Flash().SetContents(0, std::vector<std::uint8_t>(300, 0xFF));
    Sim().ClearTrace();
    Sim().Arm({sim::FaultKind::kFail, third, 0});
    EXPECT_EQ(IO_WriteFlash(data.data(), 0, 300), 0);
    const std::vector<std::string> sent = FlashRequests(Trace());
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[2], "erase 02 00 00");
    for (const std::string& line : sent) EXPECT_EQ(line.rfind("data", 0), std::string::npos) << line;
    EXPECT_EQ(Flash().Contents()[0], 0xFF) << "nothing programmed";
}

TEST_F(RX640HardwareTest, ButtonsAnswerInTheirOrderAndTheSecondSensorFollowsTheSheet) {
    struct Case {
        std::uint8_t port31, port33;
        std::int16_t code;
    } cases[] = {
        {0x0A, 0x0C, 0},  // all released
        {0x08, 0x08, 2},  // port 0x31 bit 1 and port 0x33 bit 2 pressed: the first one counts
        {0x02, 0x0C, 1},  // port 0x31 bit 3
        {0x0A, 0x04, 2},  // port 0x33 bit 3
        {0x0A, 0x08, 3},  // port 0x33 bit 2
    };
    for (const Case& c : cases) {
        model_->SetInputPins(0x31, c.port31);
        model_->SetInputPins(0x33, c.port33);
        EXPECT_EQ(IO_IsButtonDown(), c.code) << std::hex << int(c.port31) << " " << int(c.port33);
    }
    model_->SetInputPins(0x31, 0x0A);
    model_->SetInputPins(0x33, 0x0C);

    EXPECT_EQ(Parts().hardware->IsSecondSensorOn(), 0);
    mech_->feeder().Push(sim::Sheet::Chart());
    Parts().hardware->FeedToSecondSensor();
    EXPECT_EQ(Parts().hardware->IsSecondSensorOn(), 1);
    EXPECT_NEAR(mech_->feeder().LeadingEdge(), 0.45, 0.05);
    Parts().hardware->FeedBack();
    EXPECT_EQ(Parts().hardware->IsSecondSensorOn(), 0);
    EXPECT_EQ(Parts().hardware->IsPaperOn(), 0);
}

// The board's paper sensor reads 0 in its status bit while paper covers it, as every feed loop of
// the family reads it (FeedBack ends at once on 1, FeedBack_S stops on 1, AsicWaitPaperOut waits
// for 1): IO_IsPaperOn reports paper for 0. A status that cannot be read counts as paper.
TEST_F(RX640HardwareTest, IsPaperOnFollowsTheSheetAtTheSensor) {
    EXPECT_EQ(IO_IsPaperOn(), 0) << "an empty feeder";
    mech_->feeder().Push(sim::Sheet::Chart());
    Parts().hardware->FeedToSecondSensor();
    ASSERT_TRUE(mech_->feeder().PaperAtSensor());
    EXPECT_EQ(IO_IsPaperOn(), 1) << "the sheet under the sensor";
    Sim().Arm({sim::FaultKind::kFail, 1});
    EXPECT_EQ(IO_IsPaperOn(), 1) << "a sensor that cannot be read";
    Parts().hardware->FeedBack();
    ASSERT_FALSE(mech_->feeder().PaperAtSensor());
    EXPECT_EQ(IO_IsPaperOn(), 0) << "the sheet fed back out";
}

TEST_F(RX640HardwareTest, GetImageBlockDualIsNotAnRX640Operation) {
    std::uint8_t a[64] = {}, b[64] = {};
    PageRequest r{};
    r.imageType = 1;
    r.resolution = 300;
    EXPECT_EQ(IO_GetImageBlockDual(a, b, 1, &r, 8, 1), 0);
}

TEST_F(RX640HardwareTest, CleanFeedsToTheSecondSensorAndBack) {
    mech_->feeder().Push(sim::Sheet::Chart());
    EXPECT_EQ(IO_Clean(), 1);
    EXPECT_EQ(Parts().hardware->IsPaperOn(), 0) << "the sheet is back out at the end";
    EXPECT_EQ(mech_->feeder().Count(), 1u);
}

// The page set-up as the RX640 runs it: line-art thresholds, and a 300-dpi page scanned with the
// 600-dpi set but a 300-dpi record.
TEST_F(RX640HardwareTest, PageSetUpEdgeCases) {
    struct Case {
        int threshold;
        std::uint8_t high, low;
    } cases[] = {{240, 254, 214}, {10, 30, 1}, {0, 120, 60}};
    for (const Case& c : cases) {
        mech_->feeder().Clear();
        mech_->feeder().Push(sim::Sheet::Chart());
        PageRequest r{};
        r.imageType = 2;
        r.resolution = 300;
        r.gamma = 10;
        r.highlight = 255;
        r.threshold = static_cast<std::int16_t>(c.threshold);
        r.right = 100;
        r.bottom = 100;
        int w = 0, h = 0;
        ASSERT_EQ(IO_StartScan(), 1);
        ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
        Sim().ClearTrace();
        ASSERT_EQ(IO_StartScanPage(&r, &w, &h), 1);
        EXPECT_EQ(model_->chip().Reg(0x114), c.high) << c.threshold;
        EXPECT_EQ(model_->chip().Reg(0x115), c.low) << c.threshold;
        EXPECT_EQ(Parts().params->GetResolution(), 600) << "a page uses the 600 set";
        EXPECT_EQ(mech_->LastScan().pixelPitchX, 1.0 / 300) << "with a 300-dpi record";
        IO_EndScanPage();
        IO_EndScan();
    }
}

}  // namespace
}  // namespace n40
