// Motor slopes, moves, the paper sensor and the lamp.
#pragma once

#include <cstdint>

#include "chip/chip.h"

namespace n40 {


// The built-in speed lists of the scan set-up.
struct SpeedList {
    const float* speeds;
    int count;
};
SpeedList LongSpeedList();   // 1000 speeds, 15 .. 9019
SpeedList ShortSpeedList();  // 510 speeds, 5 .. 2096

// The short moves of the hardware families: a ramp of its own, multiplier 1, both slopes, the
// direction, the fast-feed bit, the step count, enable and start.
class CMotorDriver {
public:
    explicit CMotorDriver(Chip& chip) : chip_(chip) {}
    virtual ~CMotorDriver() = default;
    int Move(int forward, int steps, int fastBit, float speed);
    int MoveWide(int forward, int steps, int fastBit, float speed);

private:
    Chip& chip_;
};

}  // namespace n40
