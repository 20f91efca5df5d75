// What sets the boards' sensors and motors apart in the simulated mechanics: the sensor's
// resolution and pattern, and the PageRider board's motor power output.
#pragma once

#include <cstdint>

#include "sim/chip_state.h"
#include "sim/sim.h"

namespace n40::sim {

struct SensorDesign {
    int dpi;              // sensor pixels per inch along the line
    int pixels;           // nine inches of them
    double prnu;          // peak-to-peak photo-response spread of single pixels
    double darkSpread;    // pixel-to-pixel dark spread, 8-bit levels
    double noiseFactor;   // temporal noise relative to the configured level
    std::uint64_t patternSalt;  // a pattern of its own, not another board's
};

// The 600-dpi sensor of most boards; the PageRider's 1200-dpi sensor with its own finer pattern
// and a noise that is not a whole number of 8-bit levels (a 16-bit reference must not be an 8-bit
// one shifted).
const SensorDesign& SensorFor(Family family);

// True when the board's motor driver has power. Only the PageRider switches it: its supply is on
// while port 0x32 bit 7 is an output (0x35 bit 7) driven low with its pin function cleared (0x30
// bit 0). Every other board's motor always has power.
bool MotorPowered(Family family, const ChipState& chip);

}  // namespace n40::sim
