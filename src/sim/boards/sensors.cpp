// The line sensors of the simulated boards: the 600-dpi sensor of most boards, and the PageRider's
// 1200-dpi sensor with its own finer pattern and a noise that is not a whole number of 8-bit levels
// (a 16-bit reference must not be an 8-bit one shifted).
#include "sim/boards/board.h"

namespace n40::sim {

const SensorDesign kContactSensor600{600, 5400, 0.04, 8.0, 1.0, 0};
const SensorDesign kContactSensor1200{1200, 10800, 0.03, 6.5, 0.73, 0x1200'5E45};

}  // namespace n40::sim
