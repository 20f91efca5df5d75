// The boards' sensors and motor power, as each board's model in the table says.
#include "sim/board_optics.h"

#include "sim/boards/board.h"

namespace n40::sim {

const SensorDesign& SensorFor(Family family) { return *Board(family).sensor; }

bool MotorPowered(Family family, const ChipState& chip) {
    const auto powered = Board(family).motorPowered;
    return powered ? powered(chip) : true;
}

}  // namespace n40::sim
