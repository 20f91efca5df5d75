// Chip initialisation, clocks, memory, shading layout and the analog front end.
#pragma once

#include <cstdint>

namespace n40 {

int AsicSoftReset();
int AsicInitChip();
int AsicWriteFrontEnd(std::uint8_t reg, std::uint16_t value);
int AsicSetFrontEndGain(int g0, int g1, int g2);
int AsicSetFrontEndOffset(int o0, int o1, int o2);
int AsicSelectFrontEndTimingA();
int AsicSelectFrontEndTimingB();
int AsicSetShadingLayout();
int AsicSetShadingLayoutDual();
int AsicSetSystemClock(int mhz);
int AsicSetMemoryClock(int mhz);
int AsicSetPixelTiming(int clocksPerPixel);
int AsicSetMemoryType(int sizeCode, int type);
int AsicSetDefaultControl();
// Sends the front-end mode set of an averaging value (1, 2 or 4); 0 for any other value.
int AsicWriteFrontEndModeSet(int averaging);

}  // namespace n40
