// The Business Card board: the RX410's, under the card scanner's own name.
#include "sim/boards/board.h"

namespace n40::sim {

extern const BoardDescription kBusinessCardBoard;  // the board table names it
const BoardDescription kBusinessCardBoard{
    .family = Family::kBusinessCard, .parseName = "business-card", .displayName = "Business Card",
    .eepromChipType = 1, .inputPins = {0x07, 0x00, 0x00}, .sensor = &kContactSensor600, .wiring = {},
    .serialFlash = false, .cardModule = false, .motorPowered = nullptr, .inputPinsNow = nullptr,
    .outputs = nullptr,
    .paper = {.guide = 0.12}};

}  // namespace n40::sim
