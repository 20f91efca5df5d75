// Fixture for the scan-programming tests: a simulated RX410 behind the real USB channel, a freshly
// initialised chip, and scripted mechanics for the status bits and image data a test needs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/scan_setup.h"
#include "support/sim_fixture.h"
#include "usb/usb_channel.h"

namespace n40::test {

// Status bits and image data on demand, instead of a motor and optics.
class ScriptedMechanics final : public sim::Mechanics {
public:
    static constexpr std::uint8_t kMotorRunning = 0x01;
    static constexpr std::uint8_t kNoPaper = 0x08;
    static constexpr std::uint8_t kScanFinished = 0x10;
    static constexpr std::uint8_t kBufferEmpty = 0x40;

    std::uint8_t status = kNoPaper | kBufferEmpty;
    std::uint32_t words = 0;                 // words-available counter
    std::uint64_t wordsFromUs = 0;           // ... shown only from this virtual time on
    std::vector<std::uint8_t> image;         // bytes the image output hands over, in order
    std::size_t taken = 0;

    // Like a real motor, this one stops once its enable bit (register 0x02 bit 4) is cleared.
    void OnRegisterWritten(sim::ChipState&, std::uint16_t reg, std::uint8_t value, std::uint64_t) override {
        if (reg == 0x02 && !(value & 0x10)) status = static_cast<std::uint8_t>(status & ~kMotorRunning);
    }
    void OnSoftReset(sim::ChipState&, std::uint64_t) override {}
    void Advance(sim::ChipState&, std::uint64_t nowUs) override { nowUs_ = nowUs; }
    std::uint8_t StatusBits(const sim::ChipState&) const override { return status; }
    std::uint32_t WordsAvailable(const sim::ChipState&) const override { return nowUs_ >= wordsFromUs ? words : 0; }
    std::size_t BytesAvailable(const sim::ChipState&) const override { return image.size() - taken; }
    std::size_t ReadImage(sim::ChipState&, std::uint8_t* out, std::size_t length) override {
        const std::size_t n = std::min(length, image.size() - taken);
        if (n) std::memcpy(out, image.data() + taken, n);
        taken += n;
        return n;
    }
    std::uint64_t TimeWhenAvailable(const sim::ChipState&, std::size_t length) const override {
        return length <= image.size() - taken ? 0 : UINT64_MAX;
    }

private:
    std::uint64_t nowUs_ = 0;
};

class AsicFixture : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        scanner_ = &AddScanner(0, sim::Family::kRX410);
        auto mechanics = std::make_unique<ScriptedMechanics>();
        mechanics_ = mechanics.get();
        scanner_->SetMechanics(std::move(mechanics));
        ASSERT_EQ(channel_.Open(sim::ScannerVendorId(), sim::kScannerProductId), 1);
        ASSERT_EQ(chip_.InitChip(), 1);
        Sim().ClearTrace();
    }
    void TearDown() override {
        channel_.Close();
        SimFixture::TearDown();
    }

    // The simulated chip's registers and memory.
    sim::ChipState& Chip() { return scanner_->chip(); }

    // The driver's chip under test, over a channel of its own to the simulated scanner.
    UsbChannel channel_;
    ChipState state_;
    n40::Chip chip_{channel_, state_};
    ScriptedMechanics& Mechanics() { return *mechanics_; }
    double NowMs() const { return static_cast<double>(Sim().NowUs()) / 1000.0; }

    // Little-endian 16-bit words of chip memory.
    std::vector<std::uint16_t> MemoryWords(std::uint32_t address, std::size_t count) {
        std::vector<std::uint16_t> words(count);
        for (std::size_t i = 0; i < count; ++i) words[i] = Chip().memory.Word(address + 2 * static_cast<std::uint32_t>(i));
        return words;
    }

    // A 600-dpi colour page request as the parameter sets fill it.
    static ScanSetupRecord ColourRecord() {
        ScanSetupRecord r{};
        r.startPixel = 0;
        r.startLine = 240;
        r.pixels = 1000;
        r.lines = 100;
        r.xResolution = 600;
        r.yResolution = 600;
        r.colorMode = 0;
        r.channel = 0;
        r.bitsPerSample = 8;
        r.lineTime = 2.1f;
        r.channelExposure[0] = 2.0159998f;
        r.channelExposure[1] = 1.7387999f;
        r.channelExposure[2] = 1.0962f;
        r.averaging = 1;
        return r;
    }
    static ScanSetupRecord GrayRecord() {
        ScanSetupRecord r = ColourRecord();
        r.colorMode = 1;
        return r;
    }

private:
    sim::ScannerModel* scanner_ = nullptr;
    ScriptedMechanics* mechanics_ = nullptr;
};

}  // namespace n40::test
