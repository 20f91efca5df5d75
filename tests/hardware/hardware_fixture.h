// A simulated RX410U opened through IO_HasScanner, with a scripted mechanics whose status bits the
// test sets (paper sensor, motor) and whose image data it schedules, and helpers that read the
// register writes back out of the request trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "families/rx410/hardware.h"
#include "norvex40.h"
#include "sim/fake_mechanics.h"
#include "support/driver_fixture.h"
#include "support/register_writes.h"

namespace n40::test {

inline constexpr std::uint8_t kNoPaper = 0x08;  // status register bit 3

// An expected register write: the bits of `mask` must hold `value`.
struct Expect {
    std::uint16_t reg;
    std::uint8_t mask;
    std::uint8_t value;
};
inline Expect Reg(std::uint16_t reg, std::uint8_t value) { return {reg, 0xFF, value}; }
inline Expect Bit(std::uint16_t reg, int bit, int on) {
    return {reg, static_cast<std::uint8_t>(1u << bit), static_cast<std::uint8_t>(on ? 1u << bit : 0)};
}

// "reg=value/mask" lines, so that a mismatch shows where the sequences part.
inline std::vector<std::string> Describe(const std::vector<RegisterWrite>& writes, const std::vector<Expect>& like) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const std::uint8_t mask = i < like.size() ? like[i].mask : 0xFF;
        char line[32];
        std::snprintf(line, sizeof line, "%03X=%02X/%02X", writes[i].reg, writes[i].value & mask, mask);
        lines.push_back(line);
    }
    return lines;
}
inline std::vector<std::string> Describe(const std::vector<Expect>& expected) {
    std::vector<std::string> lines;
    for (const Expect& e : expected) {
        char line[32];
        std::snprintf(line, sizeof line, "%03X=%02X/%02X", e.reg, e.value, e.mask);
        lines.push_back(line);
    }
    return lines;
}

// Front-end register `reg` <- value through chip registers 0x51, 0x5D, 0x5E.
inline void FrontEnd(std::vector<Expect>& out, std::uint8_t reg, std::uint8_t value) {
    out.push_back(Reg(0x51, reg));
    out.push_back(Reg(0x5D, 0));
    out.push_back(Reg(0x5E, value));
}
inline void FrontEndSet(std::vector<Expect>& out, std::uint8_t gain, std::uint8_t offset) {
    for (std::uint8_t r : {0x28, 0x29, 0x2A}) FrontEnd(out, r, gain);
    for (std::uint8_t r : {0x20, 0x21, 0x22}) FrontEnd(out, r, offset);
}
inline void Append(std::vector<Expect>& out, std::initializer_list<Expect> more) {
    out.insert(out.end(), more.begin(), more.end());
}

class RX410Fixture : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        model_ = &AddScanner(0, sim::Family::kRX410);
        auto mechanics = std::make_unique<FakeMechanics>(&log_);
        mechanics_ = mechanics.get();
        mechanics_->status = kNoPaper;  // an empty feeder while the scanner is opened
        mechanics_->words = 1;          // image data waiting as soon as a scan starts
        model_->SetMechanics(std::move(mechanics));
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
        hardware_ = dynamic_cast<CHardwareRX410*>(Parts().hardware);
        ASSERT_NE(hardware_, nullptr);
        mechanics_->status = 0;  // paper at the sensor, motor standing, buffer not empty
        Sim().ClearTrace();
    }

    static PageRequest Request(int imageType, int resolution) {
        PageRequest r{};
        r.imageType = static_cast<std::int16_t>(imageType);
        r.resolution = static_cast<std::int16_t>(resolution);
        return r;
    }

    // The register writes after the scan set-up's last step (register 0x0D <- 5).
    static std::vector<RegisterWrite> WritesAfterSetup() {
        const std::vector<RegisterWrite> all = RegisterWrites(Trace());
        std::size_t from = all.size();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].reg == 0x0D && all[i].value == 5) from = i + 1;
        }
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }

    sim::ScannerModel* model_ = nullptr;
    FakeMechanicsLog log_;
    FakeMechanics* mechanics_ = nullptr;
    CHardwareRX410* hardware_ = nullptr;
};

}  // namespace n40::test
