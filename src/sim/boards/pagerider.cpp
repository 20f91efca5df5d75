// The PageRider board: the 1200-dpi sensor, and a motor driver with its own supply, on while port
// 0x32 bit 7 is an output (0x35 bit 7) driven low with its pin function cleared (0x30 bit 0).
#include "sim/boards/board.h"

namespace n40::sim {
namespace {

// The board's wiring as the simulator knows it (the driver keeps its own table).
constexpr std::uint16_t kPinFunction = 0x30;
constexpr int kBitMotorFunction = 0;
constexpr std::uint16_t kPort = 0x32;
constexpr std::uint16_t kPortDirection = 0x35;
constexpr int kBitMotorPower = 7;

bool MotorSupplyOn(const ChipState& chip) {
    return chip.Bit(kPortDirection, kBitMotorPower) && !chip.Bit(kPort, kBitMotorPower) &&
           !chip.Bit(kPinFunction, kBitMotorFunction);
}

}  // namespace

extern const BoardDescription kPageRiderBoard;  // the board table names it
const BoardDescription kPageRiderBoard{
    .family = Family::kPageRider, .parseName = "pagerider", .displayName = "PageRider e3300",
    .eepromChipType = 1, .inputPins = {0x07, 0x00, 0x00}, .sensor = &kContactSensor1200, .wiring = {},
    .serialFlash = false, .cardModule = false, .motorPowered = MotorSupplyOn, .inputPinsNow = nullptr,
    .outputs = nullptr,
    .paper = {.scanLine = 0.25, .guide = 0.22}};

}  // namespace n40::sim
