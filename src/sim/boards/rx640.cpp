// The RX640 board: two more buttons on port 0x33, its second sheet sensor on port 0x31 bit 0
// (sim/board_rx640.h), the serial flash, and the ID-card module beside it.
#include "sim/board_rx640.h"
#include "sim/boards/board.h"

namespace n40::sim {
namespace {

std::uint8_t SecondSensorPins(std::uint16_t port, std::uint8_t pins, const Mechanics& mechanics) {
    if (port != rx640::kSecondSensorPort) return pins;
    const auto mask = static_cast<std::uint8_t>(1u << rx640::kSecondSensorBit);
    return static_cast<std::uint8_t>(rx640::SecondSensorSeesSheet(mechanics) ? pins | mask : pins & ~mask);
}

}  // namespace

extern const BoardDescription kRX640Board;  // the board table names it
const BoardDescription kRX640Board{
    .family = Family::kRX640, .parseName = "rx640", .displayName = "RX640", .eepromChipType = 1,
    .inputPins = {rx640::kReleasedPort31, 0x00, rx640::kReleasedPort33}, .sensor = &kContactSensor600,
    .wiring = {}, .serialFlash = true, .cardModule = true, .motorPowered = nullptr,
    .inputPinsNow = SecondSensorPins, .outputs = nullptr,
    .paper = {.paperSensor = 0.0, .guide = 0.12, .entrySlot = true}};

}  // namespace n40::sim
