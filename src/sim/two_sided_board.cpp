// The outputs and inputs of the two-sensor boards that tests watch and set, and the two-sided sheet.
#include "sim/two_sided_board.h"

#include <memory>

#include "sim/mech.h"
#include "sim/scanner_model.h"

namespace n40::sim {
namespace {

// The boards' port wiring as the simulator sees it: data register, direction register and bit.
struct Pin {
    std::uint16_t data;
    std::uint16_t direction;
    int bit;
};
constexpr Pin kRX720PIndicator0{0x31, 0x34, 1};
constexpr Pin kRX720PIndicator1{0x31, 0x34, 2};
constexpr Pin kRX720PBeeper{0x32, 0x35, 1};
constexpr Pin kRX720PLightPipe{0x32, 0x35, 7};
constexpr Pin kRX720PExposureVariant{0x32, 0x35, 5};
constexpr Pin kNorvex40CopyLed{0x32, 0x35, 1};
constexpr Pin kNorvex40PageActive{0x31, 0x34, 7};
constexpr std::uint16_t kNorvex40AuxRegister = 0x3A;
constexpr int kNorvex40AuxBit = 2;

bool Bit(const ScannerModel& m, std::uint16_t reg, int bit) { return (m.chip().regs[reg] >> bit) & 1u; }
// An output pin driven high.
bool DrivenHigh(const ScannerModel& m, const Pin& p) { return Bit(m, p.direction, p.bit) && Bit(m, p.data, p.bit); }

}  // namespace

BoardOutputs RX720POutputs(const ScannerModel& model) {
    BoardOutputs out;
    out.indicator[0] = DrivenHigh(model, kRX720PIndicator0);
    out.indicator[1] = DrivenHigh(model, kRX720PIndicator1);
    out.beeper = DrivenHigh(model, kRX720PBeeper);
    // The light pipe is lit while its pin floats low, dark while the pin drives it high.
    out.lightPipe = !Bit(model, kRX720PLightPipe.direction, kRX720PLightPipe.bit) &&
                    !Bit(model, kRX720PLightPipe.data, kRX720PLightPipe.bit);
    return out;
}

BoardOutputs Norvex40Outputs(const ScannerModel& model) {
    BoardOutputs out;
    out.copyLed = DrivenHigh(model, kNorvex40CopyLed);
    out.pageActive = DrivenHigh(model, kNorvex40PageActive);
    out.auxOutput = Bit(model, kNorvex40AuxRegister, kNorvex40AuxBit);
    return out;
}

BoardOutputs ReadBoardOutputs(const ScannerModel& model) {
    const auto outputs = Board(model.family()).outputs;
    return outputs ? outputs(model) : BoardOutputs{};
}

SensorWiring WiringOf(Family family) { return Board(family).wiring; }

void SetExposureVariantPin(ScannerModel& model, bool high) {
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << kRX720PExposureVariant.bit);
    const std::uint8_t pins = model.InputPins(kRX720PExposureVariant.data);
    model.SetInputPins(kRX720PExposureVariant.data, high ? pins | mask : pins & ~mask);
}

Sheet Sheet::TwoSided(Sheet front, Sheet back) {
    Sheet sheet = std::move(front);
    sheet.back_ = std::make_shared<const Sheet>(std::move(back));
    sheet.name_ += "|" + sheet.back_->name();
    return sheet;
}

Sheet Sheet::Back() const {
    if (back_) return *back_;
    return White(width_, length_);
}

}  // namespace n40::sim
