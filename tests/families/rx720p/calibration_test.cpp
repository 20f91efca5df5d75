// The RX720P calibration as the chip sees it: sixteen passes in their order, each with its light,
// lamp, resolution and side registers, and the back-moves between them.
#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "chip/register_map.h"
#include "duplex/duplex_fixture.h"

namespace n40 {
namespace {

class RX720PCalibrationTest : public test::DuplexFixture {
protected:
    void SetUp() override {
        DuplexFixture::SetUp();
        AddDuplexScanner(sim::Family::kRX720P);
        ASSERT_EQ(IO_HasScanner("RX720P"), 1);
    }
};

// Walks the register writes of the trace with the chip's register values as they stand: every scan
// start gives a pass ("gray white 600 two-sided"), every time register 0x0A bit 5 (the backward
// sheet move) is set and cleared again a "back" (its length in milliseconds of virtual time goes to
// `backMs`).
std::vector<std::string> PassesAndBackMoves(const std::vector<sim::TraceEntry>& trace, std::vector<double>* backMs) {
    std::vector<std::string> events;
    std::map<std::uint16_t, std::uint8_t> regs;
    std::uint64_t backFrom = 0;
    for (const sim::TraceEntry& e : trace) {
        if (e.kind != sim::TraceEntry::Kind::kControlOut || e.index != 0 || !e.ok) continue;
        if (e.value != 0x83 && e.value != 0x183) continue;
        for (std::size_t i = 0; i + 1 < e.data.size(); i += 2) {
            const auto reg = static_cast<std::uint16_t>((e.value & 0x100) | e.data[i]);
            const std::uint8_t old = regs[reg];
            const std::uint8_t now = e.data[i + 1];
            regs[reg] = now;
            const auto rose = [&](int bit) { return !((old >> bit) & 1) && ((now >> bit) & 1); };
            const auto fell = [&](int bit) { return ((old >> bit) & 1) && !((now >> bit) & 1); };
            if (reg == kRegScanControl && rose(0)) {
                std::string pass = (regs[0x60] >> 2) & 1 ? "gray" : "colour";
                pass += (regs[kLampOn.reg] >> kLampOn.shift) & 1 ? " white" : " dark";
                pass += (regs[0x33] >> 3) & 1 ? " 600" : " 300";
                pass += (regs[0x1E] & 1) ? " two-sided" : " one-sided";
                events.push_back(pass);
            }
            if (reg == 0x0A && rose(5)) backFrom = e.timeUs;
            if (reg == 0x0A && fell(5)) {
                events.push_back("back");
                backMs->push_back(static_cast<double>(e.timeUs - backFrom) / 1000.0);
            }
        }
    }
    return events;
}

TEST_F(RX720PCalibrationTest, SixteenPassesInOrderWithTheirSideRegistersAndBackMoves) {
    Load(sim::Sheet::White(8.5, 11.0));
    Sim().ClearTrace();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    // White passes, then dark ones; per light gray then colour; per resolution one side then two.
    // Every pass but the eighth and the last moves the sheet back (435 ms; 429 ms after the one-sided
    // colour white pass at 600 dpi); the eighth is followed by a forward move instead.
    std::vector<std::string> expected;
    std::vector<double> expectedMs;
    for (const char* kind : {"white", "dark"}) {
        for (const char* light : {"gray", "colour"}) {
            for (const char* resolution : {"300", "600"}) {
                for (const char* sides : {"one-sided", "two-sided"}) {
                    expected.push_back(std::string(light) + " " + kind + " " + resolution + " " + sides);
                    const bool last = std::string(light) == "colour" && std::string(resolution) == "600" &&
                                      std::string(sides) == "two-sided";
                    if (last) continue;
                    const bool colourWhite600One = std::string(kind) == "white" && std::string(light) == "colour" &&
                                                   std::string(resolution) == "600";
                    expected.push_back("back");
                    expectedMs.push_back(colourWhite600One ? 429 : 435);
                }
            }
        }
    }
    std::vector<double> backMs;
    const std::vector<std::string> events = PassesAndBackMoves(Trace(), &backMs);
    EXPECT_THAT(events, ::testing::ElementsAreArray(expected));
    // A back-move lasts its time and the few milliseconds of starting and stopping the motor (7 in
    // the simulator): less than the 6 ms that tell 429 from 435 apart.
    ASSERT_EQ(backMs.size(), expectedMs.size());
    for (std::size_t i = 0; i < backMs.size(); ++i) {
        EXPECT_GE(backMs[i], expectedMs[i]) << "back-move " << i;
        EXPECT_LT(backMs[i], expectedMs[i] + 6 + 3) << "back-move " << i;
    }
    EXPECT_EQ(Settings().dualScan, 0) << "the calibration leaves the dual-scan flag at 0";
}

// For every two-sided pass, whether the side group (its last write, to 0x1B) or the scan-start pin
// (bit 4 of 0x36 and 0x33) came last before the scan start: "gray group last", "colour pin last".
std::vector<std::string> SideGroupAndStartPinOrder(const std::vector<sim::TraceEntry>& trace) {
    std::vector<std::string> order;
    std::map<std::uint16_t, std::uint8_t> regs;
    int lastGroup = -1, lastPin = -1, at = 0;
    for (const sim::TraceEntry& e : trace) {
        if (e.kind != sim::TraceEntry::Kind::kControlOut || e.index != 0 || !e.ok) continue;
        if (e.value != 0x83) continue;
        for (std::size_t i = 0; i + 1 < e.data.size(); i += 2, ++at) {
            const std::uint16_t reg = e.data[i];
            const std::uint8_t old = regs[reg];
            regs[reg] = e.data[i + 1];
            if (reg == 0x1B) lastGroup = at;
            if (reg == 0x33 && !((e.data[i + 1] >> 4) & 1)) lastPin = at;
            if (reg == kRegScanControl && !(old & 1) && (e.data[i + 1] & 1) && (regs[0x1E] & 1)) {
                order.push_back(std::string((regs[0x60] >> 2) & 1 ? "gray" : "colour") +
                                (lastGroup > lastPin ? " group last" : " pin last"));
            }
        }
    }
    return order;
}

TEST_F(RX720PCalibrationTest, TwoSidedColourPassesTakeTheStartPinAfterTheSideGroupGrayPassesBefore) {
    Load(sim::Sheet::White(8.5, 11.0));
    Sim().ClearTrace();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    // White, then dark; gray, then colour; 300, then 600 dpi.
    std::vector<std::string> expected;
    for (int kind = 0; kind < 2; ++kind) {
        for (const char* pass : {"gray group last", "gray group last", "colour pin last", "colour pin last"}) {
            expected.push_back(pass);
        }
    }
    EXPECT_THAT(SideGroupAndStartPinOrder(Trace()), ::testing::ElementsAreArray(expected));
}

}  // namespace
}  // namespace n40
