// The port set-up of the later families' boards, pin by pin as the chip receives it: every pin
// table entry they use shows up here as the register and bit the board is wired to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "families/pagerider/hardware.h"
#include "families/rx640/flash_memory.h"
#include "hardware/hardware_fixture.h"

namespace n40::test {
namespace {

using ::testing::ElementsAreArray;

// A register write (mask and value as in Expect) or, with mask 0, a read of the register.
struct PortEvent {
    std::uint16_t reg;
    std::uint8_t mask;
    std::uint8_t value;
};
PortEvent W(std::uint16_t reg, int bit, int on) { return {reg, Bit(reg, bit, on).mask, Bit(reg, bit, on).value}; }
PortEvent R(std::uint16_t reg) { return {reg, 0, 0}; }

// Register writes and reads after the chip initialisation's last write (shading start 0xD2), each
// written with the mask of the expected event at the same position.
std::vector<std::string> EventsAfterInit(const std::vector<PortEvent>& like) {
    std::vector<PortEvent> events;
    for (const sim::TraceEntry& e : sim::Simulator::Get().Trace()) {
        if (!e.ok) continue;
        if (e.kind == sim::TraceEntry::Kind::kControlOut && e.index == 0 && (e.value == 0x83 || e.value == 0x183)) {
            for (std::size_t i = 0; i + 1 < e.data.size(); i += 2) {
                const auto reg = static_cast<std::uint16_t>((e.value & 0x100) | e.data[i]);
                if (reg == 0xD2) events.clear();
                events.push_back({reg, 0xFF, e.data[i + 1]});
            }
        } else if (e.kind == sim::TraceEntry::Kind::kControlIn && (e.value & 0xFF) == 0x8E && e.index != 0) {
            events.push_back({static_cast<std::uint16_t>((e.value & 0x100) | (e.index >> 8)), 0, 0});
        }
    }
    if (!events.empty() && events.front().reg == 0xD2) events.erase(events.begin());
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const PortEvent& e = events[i];
        const std::uint8_t mask = i < like.size() ? like[i].mask : 0xFF;
        char line[32];
        if (e.mask == 0) {
            std::snprintf(line, sizeof line, "read %03X", e.reg);
        } else {
            std::snprintf(line, sizeof line, "%03X=%02X/%02X", e.reg, e.value & mask, mask);
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Expected(const std::vector<PortEvent>& events) {
    std::vector<std::string> lines;
    for (const PortEvent& e : events) {
        char line[32];
        if (e.mask == 0) {
            std::snprintf(line, sizeof line, "read %03X", e.reg);
        } else {
            std::snprintf(line, sizeof line, "%03X=%02X/%02X", e.reg, e.value, e.mask);
        }
        lines.push_back(line);
    }
    return lines;
}

class BoardWiringTest : public DriverFixture {
protected:
    void Open(sim::Family family, const char* model) {
        AddScanner(0, family);
        ASSERT_EQ(IO_HasScanner(model), 1);
        ASSERT_NE(Parts().hardware, nullptr);
        Sim().ClearTrace();
    }
};

TEST_F(BoardWiringTest, RX640StartScanConfiguresSensorsButtonsAndOutputs) {
    Open(sim::Family::kRX640, "RX640");
    // The port set-up, then the flash interface: its two requests and the write-enable pin made a
    // low output.
    EXPECT_EQ(Parts().hardware->StartScan(), 1);
    const std::vector<PortEvent> expected = {
        // second sensor and the first two buttons in, indicator out and off
        W(0x34, 0, 0), W(0x31, 0, 0), W(0x34, 1, 0), W(0x31, 1, 1), W(0x34, 2, 1), W(0x31, 2, 1),
        W(0x34, 3, 0), W(0x31, 3, 1), W(0x36, 2, 0), W(0x33, 2, 1),
        // beeper, infrared light, scan start and page pin out, the last three after their function bits
        W(0x35, 1, 1), W(0x32, 1, 0), W(0x30, 0, 0), W(0x35, 7, 1), W(0x32, 7, 0), W(0x3A, 3, 0),
        W(0x36, 4, 1), W(0x33, 4, 1), W(0x3A, 0, 0), W(0x34, 7, 1), W(0x31, 7, 0), W(0x36, 3, 0),
        W(0x33, 3, 1),
        // page pin and infrared light low, indicator off
        W(0x31, 7, 0), W(0x32, 7, 0), W(0x31, 2, 1),
        // the flash's write-enable pin: a GPIO output, low
        W(0x30, 6, 0), W(0x35, 3, 1), W(0x32, 3, 0),
    };
    EXPECT_THAT(EventsAfterInit(expected), ElementsAreArray(Expected(expected)));

    Sim().ClearTrace();
    EXPECT_EQ(Parts().hardware->IndicatorOn(5), 1);
    EXPECT_EQ(Parts().hardware->IndicatorOff(5), 1);
    CFlashMemory flash(TheChip());
    flash.WriteEnable();
    flash.WriteDisable();
    // Write enable makes the pin a GPIO output again first: a soft reset leaves it an input.
    const std::vector<PortEvent> switches = {W(0x31, 2, 0), W(0x31, 2, 1), W(0x30, 6, 0),
                                             W(0x35, 3, 1), W(0x32, 3, 1), W(0x32, 3, 0)};
    EXPECT_THAT(EventsAfterInit(switches), ElementsAreArray(Expected(switches)));
}

TEST_F(BoardWiringTest, RX720PStartScanMakesBothButtonsInputsAndReadsTheirPorts) {
    Open(sim::Family::kRX720P, "RX720P");
    ASSERT_EQ(Parts().hardware->StartScan(), 1);
    const std::vector<PortEvent> expected = {W(0x34, 0, 0), R(0x31), W(0x36, 2, 0), R(0x33)};
    EXPECT_THAT(EventsAfterInit(expected), ElementsAreArray(Expected(expected)));
}

TEST_F(BoardWiringTest, Norvex40StartScanSetsButtonAuxiliaryOutputAndCopyLed) {
    Open(sim::Family::kNorvex40, "Norvex40");
    ASSERT_EQ(Parts().hardware->StartScan(), 1);
    const std::vector<PortEvent> expected = {W(0x34, 0, 0), W(0x3A, 2, 0), W(0x35, 1, 1), {0x5F, 0x0F, 0x02}};
    EXPECT_THAT(EventsAfterInit(expected), ElementsAreArray(Expected(expected)));
}

TEST_F(BoardWiringTest, PageRiderConstructorSetsItsPinsAndLeavesTheMotorUnpowered) {
    Open(sim::Family::kPageRider, "PageRider e3300");
    CHardwarePageRider hardware(Parts());
    EXPECT_EQ(hardware.IsReady(), 1);
    const std::vector<PortEvent> expected = {
        W(0x35, 5, 1), W(0x32, 5, 1),                                 // page pin out, no page
        W(0x3A, 2, 0),                                                // function bit of port 0x32 bit 1
        W(0x35, 1, 0), W(0x36, 0, 0), W(0x35, 6, 0), W(0x36, 3, 0),  // the buttons in
        W(0x30, 0, 0), W(0x35, 7, 0),                                 // motor power off
    };
    EXPECT_THAT(EventsAfterInit(expected), ElementsAreArray(Expected(expected)));
}

}  // namespace
}  // namespace n40::test
