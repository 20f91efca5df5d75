// The page set-up shared by the RX640, RX720P, Norvex40 and PageRider families, run with each
// family's table against a simulated scanner of that model with scripted mechanics.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/registers.h"
#include "families/norvex40/hardware.h"
#include "families/page_setup.h"
#include "families/pagerider/hardware.h"
#include "families/rx640/hardware.h"
#include "families/rx720p/hardware.h"
#include "families/scan_params.h"
#include "hardware/hardware_fixture.h"

namespace n40::test {
namespace {

// A family's own hardware control, counting the calibration loads its page set-up asks for (and
// answering them as loaded).
struct LoadCount {
    int loads = 0;
    int loadedType = 0;
};

template <class Family>
class CountingHardware : public Family {
public:
    CountingHardware(ScannerParts& parts, LoadCount& count) : Family(parts), count_(count) {}

protected:
    bool LoadCalibration(int imageType) override {
        ++count_.loads;
        count_.loadedType = imageType;
        return true;
    }

private:
    LoadCount& count_;
};

template <class Family>
std::unique_ptr<CPageSetupHardware> MakeCounting(ScannerParts& parts, LoadCount& count) {
    return std::make_unique<CountingHardware<Family>>(parts, count);
}

struct FamilyCase {
    std::unique_ptr<CPageSetupHardware> (*make)(ScannerParts& parts, LoadCount& count);
    sim::Family simFamily;
    const char* model;
};

class PageSetupTest : public DriverFixture {
protected:
    void Open(const FamilyCase& family) {
        model_ = &AddScanner(0, family.simFamily);
        auto mechanics = std::make_unique<FakeMechanics>(&log_);
        mechanics_ = mechanics.get();
        mechanics_->status = kNoPaper;
        mechanics_->words = 1;  // data waiting as soon as a scan starts
        model_->SetMechanics(std::move(mechanics));
        ASSERT_EQ(IO_HasScanner(family.model), 1) << family.model;
        mechanics_->status = 0;
        hardware_ = family.make(Parts(), count_);
        Sim().ClearTrace();
    }

    // Fields not set here stay zero, which means no single channel, no gain or offset adjustment
    // and output mode 0.
    static PageRequest Request(int imageType, int resolution) {
        PageRequest r{};
        r.imageType = static_cast<std::int16_t>(imageType);
        r.resolution = static_cast<std::int16_t>(resolution);
        r.gamma = 10;
        r.highlight = 255;
        return r;
    }

    // Pixels and lines are copies, so their addresses can go to the set-up without one page's
    // sizes reaching the next. A nonzero calibration asks for a calibration strip.
    int Run(const PageRequest& page, int pixels, int lines, int calibration = 0) {
        return hardware_->StartScanPage(page, &pixels, &lines, calibration);
    }

    // Register 0x0F starts the motor. The search covers everything since the last ClearTrace, so a
    // check after a second page also sees the first page's start unless the trace was cleared
    // between them.
    bool MotorStarted() const {
        for (const RegisterWrite& w : RegisterWrites(Trace())) {
            if (w.reg == 0x0F) return true;
        }
        return false;
    }
    // Reads what arrived in the simulated front end, not the driver's shadow copy; 0x28 holds the
    // first gain and 0x20 the first offset.
    std::uint8_t FrontEndValue(std::uint8_t reg) const { return model_->chip().frontEnd[reg] & 0xFF; }

    sim::ScannerModel* model_ = nullptr;
    FakeMechanicsLog log_;
    FakeMechanics* mechanics_ = nullptr;
    LoadCount count_;
    std::unique_ptr<CPageSetupHardware> hardware_;
};

constexpr FamilyCase kRX640{MakeCounting<CHardwareRX640>, sim::Family::kRX640, "RX640"};
constexpr FamilyCase kRX720P{MakeCounting<CHardwareRX720P>, sim::Family::kRX720P, "RX720P"};
constexpr FamilyCase kNorvex40{MakeCounting<CHardwareNorvex40>, sim::Family::kNorvex40, "Norvex40"};
constexpr FamilyCase kPageRider{MakeCounting<CHardwarePageRider>, sim::Family::kPageRider, "PageRider e3300"};

TEST_F(PageSetupTest, RX640PageAt300UsesThe600SetWithA300DpiRecordAndAStripThe300Set) {
    Open(kRX640);
    ASSERT_EQ(Run(Request(4, 300), 2400, 100), 1);
    EXPECT_EQ(Parts().params->GetResolution(), 600);
    EXPECT_EQ(model_->chip().Reg16(kRegResolution), 300) << "averaging 1 x 300 dpi";
    EXPECT_TRUE(MotorStarted());
    EXPECT_EQ(count_.loads, 1);

    ASSERT_EQ(Run(Request(4, 300), 2400, 100, 1), 1);
    EXPECT_EQ(Parts().params->GetResolution(), 300);
    EXPECT_EQ(count_.loads, 1) << "a calibration strip loads no references";
    EXPECT_EQ(model_->chip().Reg(0x01) & 0x20, 0) << "no shading on a strip";
    EXPECT_EQ(model_->chip().Reg(0x05) & 0x08, 0) << "no gamma on a strip";
}

TEST_F(PageSetupTest, LineArtThresholdIsWidenedAndKeptInsideTheRegisters) {
    struct Case {
        int threshold;
        int high;
        int low;
    };
    const Case cases[] = {{240, 254, 214}, {10, 30, 1}, {0, 120, 60}, {128, 148, 102}};
    for (const FamilyCase& family : {kRX640, kPageRider}) {
        SCOPED_TRACE(family.model);
        Open(family);
        for (const Case& c : cases) {
            PageRequest page = Request(2, 300);
            page.threshold = static_cast<std::int16_t>(c.threshold);
            ASSERT_EQ(Run(page, 2400, 50), 1);
            EXPECT_EQ(model_->chip().Reg(kRegLineArtHigh), c.high) << c.threshold;
            EXPECT_EQ(model_->chip().Reg(kRegLineArtLow), c.low) << c.threshold;
        }
        ResetDriver();
    }
}

TEST_F(PageSetupTest, PageRiderScansAtSixteenBitsWithOutputModeTwo) {
    Open(kPageRider);
    struct Case {
        int type;
        int outputMode;
        std::uint32_t bytesPerPixel;
    };
    const Case cases[] = {{1, 2, 2}, {4, 2, 6}, {1, 0, 1}, {4, 0, 3}, {2, 2, 0}};
    for (const Case& c : cases) {
        PageRequest page = Request(c.type, 600);
        page.outputMode = static_cast<std::int16_t>(c.outputMode);
        ASSERT_EQ(Run(page, 1600, 40), 1) << c.type;
        if (c.bytesPerPixel) {
            EXPECT_EQ(TheChip().State().scan.bytesPerLine, 1600 * c.bytesPerPixel) << c.type << " mode " << c.outputMode;
        } else {
            EXPECT_EQ(TheChip().State().scan.bytesPerLine, 1600u / 8) << "line art stays one bit";
        }
    }
}

TEST_F(PageSetupTest, PageRiderSelectsItsThreeSetsAndAveraging) {
    Open(kPageRider);
    struct Case {
        int resolution;
        int set;
        int averaging;
        int pixelClock;
    };
    const Case cases[] = {{150, 300, 4, 4}, {300, 300, 4, 4}, {400, 600, 2, 6}, {600, 600, 2, 6}, {1200, 1200, 1, 8}};
    for (const Case& c : cases) {
        ASSERT_EQ(Run(Request(4, c.resolution), 1200, 40), 1) << c.resolution;
        EXPECT_EQ(Parts().params->GetResolution(), c.set) << c.resolution;
        EXPECT_EQ(model_->chip().Reg16(kRegResolution), c.averaging * c.resolution) << c.resolution;
        EXPECT_EQ(model_->chip().Reg(0x20), c.pixelClock) << c.resolution;
    }
    // Every page scan raises the gains by 3; a strip does not.
    ASSERT_EQ(Run(Request(4, 600), 1200, 40), 1);
    EXPECT_EQ(FrontEndValue(0x28), Parts().params->ColourGains()[0] + 3);
    ASSERT_EQ(Run(Request(4, 600), 1200, 40, 1), 1);
    EXPECT_EQ(FrontEndValue(0x28), Parts().params->ColourGains()[0]);
}

TEST_F(PageSetupTest, BadRequestsFailBeforeTheSetUpRecordIsSent) {
    Open(kPageRider);
    struct Case {
        const char* what;
        int type;
        int resolution;
        int pixels;
    };
    const Case cases[] = {
        {"resolution above 1200", 4, 2400, 1000}, {"resolution 1201", 1, 1201, 1000}, {"image type 3", 3, 300, 1000},
        {"image type 65", 65, 300, 1000},         {"resolution 0", 4, 0, 1000},       {"no pixels", 4, 300, 0},
    };
    for (const Case& c : cases) {
        Sim().ClearTrace();
        EXPECT_EQ(Run(Request(c.type, c.resolution), c.pixels, 100), 0) << c.what;
        EXPECT_TRUE(RegisterWrites(Trace()).empty()) << c.what << ": nothing may reach the chip";
    }
    EXPECT_EQ(count_.loads, 0);
}

TEST_F(PageSetupTest, PageRiderHasNoInfraredSetAndFailsModeSixtyFour) {
    Open(kPageRider);
    EXPECT_EQ(Run(Request(64, 300), 1200, 40), 0);
    EXPECT_FALSE(MotorStarted());
}

TEST_F(PageSetupTest, RX720PHalvesA1200DpiRequestAndAdjustsEvenWithoutAdjustments) {
    Open(kRX720P);
    ASSERT_EQ(Run(Request(1, 1200), 2000, 300), 1);
    EXPECT_EQ(model_->chip().Reg16(kRegResolution), 600) << "averaging 1 x 600 dpi";
    EXPECT_EQ(TheChip().State().scan.bytesPerLine, 1000u) << "half the pixels";
    EXPECT_EQ(model_->chip().Reg(kRegLineCount + 2) | (model_->chip().Reg(kRegLineCount + 1) << 8), 150) << "half the lines";
    // gainAdjust 0 and offsetAdjust 0 still raise every gain by 1 and lower every offset by 1.
    EXPECT_EQ(FrontEndValue(0x28), Parts().params->GrayGains()[0] + 1);
    EXPECT_EQ(FrontEndValue(0x20), ClampOffset(static_cast<std::int16_t>(Parts().params->GrayOffsets()[0] - 1)));
    Sim().ClearTrace();
    EXPECT_EQ(Run(Request(1, 900), 2000, 300), 0) << "above 600 after the reduction";
    EXPECT_TRUE(RegisterWrites(Trace()).empty());
}

TEST_F(PageSetupTest, Norvex40WithoutTheDualScanFlagProgramsButNeverStarts) {
    Open(kNorvex40);
    Settings().dualScan = 0;
    EXPECT_EQ(Run(Request(4, 300), 2400, 100), 0);
    EXPECT_FALSE(MotorStarted());
    EXPECT_EQ(count_.loads, 0);
    Settings().dualScan = 1;
    Sim().ClearTrace();
    EXPECT_EQ(Run(Request(4, 300), 2400, 100), 1);
    EXPECT_TRUE(MotorStarted());
    // Two-sided: the two-sided side set and the second shading switch.
    EXPECT_EQ(model_->chip().Reg(0x1B) & 0xE0, 0xC0);
    EXPECT_EQ(model_->chip().Reg(0x05) & 0x08, 0x08);
}

TEST_F(PageSetupTest, MonoChannelPicksTheChannelOnTheBoardsThatDoSo) {
    // The PageRider picks the channel a request names; the RX720P always mixes gray.
    const struct {
        FamilyCase family;
        bool selects;
    } cases[] = {{kPageRider, true}, {kRX720P, false}};
    for (const auto& [family, selects] : cases) {
        SCOPED_TRACE(family.model);
        Open(family);
        PageRequest page = Request(1, 300);
        page.monoChannel = 3;
        ASSERT_EQ(Run(page, 1200, 40), 1);
        // The pixel format's channel code names the channel of a one-channel scan.
        const int code = (model_->chip().Reg(0x04) >> 4) & 3;
        EXPECT_EQ(code, selects ? 3 : 1);
        EXPECT_EQ(model_->chip().Reg(0x60) & 0x04, selects ? 0 : 0x04) << "gray mix only without a single channel";
        ResetDriver();
    }
}

TEST_F(PageSetupTest, ReverseFlagTurnsTheMotorForTheNextPage) {
    Open(kPageRider);
    hardware_->ReverseMotor(0);
    ASSERT_EQ(Run(Request(4, 300), 1200, 40), 1);
    EXPECT_EQ(model_->chip().Reg(0x02) & 0x04, 0x04) << "backward";
    hardware_->ReverseMotor(1);
    ASSERT_EQ(Run(Request(4, 300), 1200, 40), 1);
    EXPECT_EQ(model_->chip().Reg(0x02) & 0x04, 0);
}

}  // namespace
}  // namespace n40::test
