// The Norvex40 board: two line sensors (the front one face down, its samples at the even bytes,
// colour planes red first), a paper sensor that reads 1 while paper covers it, copy LED, auxiliary
// output and page-active output.
#include "sim/boards/board.h"

namespace n40::sim {

extern const BoardDescription kNorvex40Board;  // the board table names it
const BoardDescription kNorvex40Board{
    .family = Family::kNorvex40, .parseName = "norvex40", .displayName = "Norvex40", .eepromChipType = 1,
    .inputPins = {0x07, 0x00, 0x00}, .sensor = &kContactSensor600,
    .wiring = {.faceDown = true, .frontSlot = 0, .colourBlueFirst = false, .twoSensors = true,
               .paperSensorHigh = true},
    .serialFlash = false, .cardModule = false, .motorPowered = nullptr, .inputPinsNow = nullptr,
    .outputs = Norvex40Outputs,
    .paper = {.guide = 0.24}};

}  // namespace n40::sim
