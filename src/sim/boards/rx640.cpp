// The RX640 board: two more buttons on port 0x33, its second sheet sensor on port 0x31 bit 0 (further
// along the paper path than the paper sensor), the serial flash, and the ID-card module beside it.
#include <cstdint>

#include "sim/boards/board.h"
#include "sim/mech.h"

namespace n40::sim {
namespace {

// The second sensor sees paper while any part of the current sheet is under it, 0.45 in from the
// entry rollers (between the scan line and the exit rollers).
constexpr double kSecondSensorInch = 0.45;
constexpr std::uint16_t kSecondSensorPort = 0x31;
constexpr int kSecondSensorBit = 0;

// Released buttons read 1: port 0x31 bits 1 and 3, port 0x33 bits 2 and 3.
constexpr std::uint8_t kReleasedPort31 = 0x0A;
constexpr std::uint8_t kReleasedPort33 = 0x0C;

// True when the mechanics carry a sheet under the second sensor (never for mechanics without a
// paper path).
bool SecondSensorSeesSheet(const Mechanics& mechanics) {
    const auto* scan = dynamic_cast<const ScanMechanics*>(&mechanics);
    if (!scan) return false;
    const Feeder& feeder = scan->feeder();
    const Sheet* sheet = feeder.Current();
    if (!sheet) return false;
    const double edge = feeder.LeadingEdge();
    return edge >= kSecondSensorInch && edge - sheet->length() <= kSecondSensorInch;
}

std::uint8_t SecondSensorPins(std::uint16_t port, std::uint8_t pins, const Mechanics& mechanics) {
    if (port != kSecondSensorPort) return pins;
    const auto mask = static_cast<std::uint8_t>(1u << kSecondSensorBit);
    return static_cast<std::uint8_t>(SecondSensorSeesSheet(mechanics) ? pins | mask : pins & ~mask);
}

}  // namespace

extern const BoardDescription kRX640Board;  // the board table names it
const BoardDescription kRX640Board{
    .family = Family::kRX640, .parseName = "rx640", .displayName = "RX640", .eepromChipType = 1,
    .inputPins = {kReleasedPort31, 0x00, kReleasedPort33}, .sensor = &kContactSensor600,
    .wiring = {}, .serialFlash = true, .cardModule = true, .motorPowered = nullptr,
    .inputPinsNow = SecondSensorPins, .outputs = nullptr,
    .paper = {.paperSensor = 0.0, .guide = 0.12, .entrySlot = true}};

}  // namespace n40::sim
