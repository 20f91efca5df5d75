// One simulated board model per scanner family: what sets the family's board apart, as data and a few
// functions, registered in one table (sim/boards.cpp). Shared files of the simulator ask the table,
// never the family.
#pragma once

#include <cstdint>

#include "sim/board_optics.h"
#include "sim/chip_state.h"
#include "sim/mech.h"
#include "sim/sim.h"
#include "sim/two_sided_board.h"

namespace n40::sim {

class Mechanics;
class ScannerModel;

struct BoardDescription {
    Family family;
    const char* parseName;    // as ParseFamily accepts it and FamilyName returns it
    const char* displayName;  // text B of the default EEPROM information block
    int eepromChipType;       // the EEPROM chip type whose windows answer
    std::uint8_t inputPins[3];  // input pins of ports 0x31..0x33 with nothing pressed or sensed
    const SensorDesign* sensor;  // the line sensor
    SensorWiring wiring;         // how its sensors face the sheet and report paper
    bool serialFlash;            // the board carries the NOR serial flash
    bool cardModule;             // the ID-card module comes with this scanner
    // The board's motor driver has power now (null: always).
    bool (*motorPowered)(const ChipState& chip);
    // An input port's pins as the board's own sensors set them (null: as configured).
    std::uint8_t (*inputPinsNow)(std::uint16_t port, std::uint8_t pins, const Mechanics& mechanics);
    // What the board's outputs show now (null: none a test watches).
    BoardOutputs (*outputs)(const ScannerModel& model);
    // Where its paper path's parts lie (sim/mech.h).
    PaperPath paper;
};

// The board of a family.
const BoardDescription& Board(Family family);

// The sensors (boards/sensors.cpp).
extern const SensorDesign kContactSensor600;
extern const SensorDesign kContactSensor1200;


}  // namespace n40::sim
