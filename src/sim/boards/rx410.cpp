// The RX410 board: buttons on port 0x31 (read 1 while released), the 600-dpi sensor.
#include "sim/boards/board.h"

namespace n40::sim {

extern const BoardDescription kRX410Board;  // the board table names it
const BoardDescription kRX410Board{
    .family = Family::kRX410, .parseName = "rx410", .displayName = "RX410U", .eepromChipType = 1,
    .inputPins = {0x07, 0x00, 0x00}, .sensor = &kContactSensor600, .wiring = {}, .serialFlash = false,
    .cardModule = false, .motorPowered = nullptr, .inputPinsNow = nullptr, .outputs = nullptr,
    .paper = {}};

}  // namespace n40::sim
