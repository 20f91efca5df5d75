// The paper moves the two-sided families (RX720P, Norvex40) share: the motor stopped and waited for,
// timed feeds in either direction, and the cleaning strokes.
#pragma once

#include "chip/chip.h"

namespace n40 {

class CScanHardware;

// Motor off, one feed step left, then the wait until the motor has stopped.
int StopFeedTwoSided(Chip& chip);
// Runs the motor forwards (1) or backwards (0) for `ms` milliseconds at 600 pulses a second, then
// stops it. Backwards runs with register 0x0A bit 5 set for the move.
int TimedFeedTwoSided(Chip& chip, CScanHardware& hardware, int direction, int ms);
// A first forward stroke of `firstStrokeMs`, then ten forward-and-back strokes of 1200 ms each, with a
// pause after every stroke. Returns 1.
int CleanTwoSided(CScanHardware& hardware, int firstStrokeMs);

}  // namespace n40
