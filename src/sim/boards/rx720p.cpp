// The RX720P board: two line sensors (the front one face down, its samples at the odd bytes, colour
// planes blue first), a second button on port 0x33 bit 2, indicators, beeper and light pipe.
#include "sim/boards/board.h"

namespace n40::sim {

extern const BoardDescription kRX720PBoard;  // the board table names it
const BoardDescription kRX720PBoard{
    .family = Family::kRX720P, .parseName = "rx720p", .displayName = "RX720P", .eepromChipType = 1,
    .inputPins = {0x07, 0x00, 0x04}, .sensor = &kContactSensor600,
    .wiring = {.faceDown = true, .frontSlot = 1, .colourBlueFirst = true, .twoSensors = true},
    .serialFlash = false, .cardModule = false, .motorPowered = nullptr, .inputPinsNow = nullptr,
    .outputs = RX720POutputs,
    .paper = {.guide = 0.24}};

}  // namespace n40::sim
