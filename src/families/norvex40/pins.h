// The port wiring of the two-sided Norvex40 board: one button, the copy LED, the auxiliary output.
#pragma once

#include "families/board_pins.h"

namespace n40 {

// Gives the board's signals their register, bit, direction and level, so that the hardware class
// drives them by name. Port 0x31 bit 7 takes two entries, its level and its function bit, and the
// code that sets either one writes the function bit first.
struct Norvex40Pins {
    ButtonPin button;
    BoardPin pageActive;
    BoardPin pageActiveFunction;
    BoardPin copyLed;
    BoardPin auxOutput;
    BoardPin resolutionSelect;
    BoardPin scanStart;
};

inline constexpr Norvex40Pins kNorvex40Pins{
    .button = {{kPort31, 0, PinDirection::kInput, 0, "button, pressed = 0"}, 2},
    .pageActive = {kPort31, 7, PinDirection::kOutput, 1, "1 while a page is set up, 0 after it"},
    .pageActiveFunction = {kRegPinFunction3A, 0, PinDirection::kFunction, 0, "function bit of port 0x31 bit 7"},
    .copyLed = {kPort32, 1, PinDirection::kOutput, 1, "copy LED, 1 = on"},
    .auxOutput = {kRegPinFunction3A, 2, PinDirection::kFunction, 1,
                  "auxiliary output, 1 = on while a page is scanned"},
    .resolutionSelect = {kPort33, 3, PinDirection::kOutput, 1, "1 for a scan above 300 dpi"},
    .scanStart = {kPort33, 4, PinDirection::kOutput, 0, "taken to 0 right before every scan start"},
};

// The two assertions cover all seven entries between them: five port pins here, two function bits
// below. An entry moved to the wrong kind of register stops the build.
static_assert(IsPortPin(kNorvex40Pins.button.pin) && IsPortPin(kNorvex40Pins.pageActive) &&
              IsPortPin(kNorvex40Pins.copyLed) && IsPortPin(kNorvex40Pins.resolutionSelect) &&
              IsPortPin(kNorvex40Pins.scanStart));
static_assert(IsFunctionBit(kNorvex40Pins.pageActiveFunction) && IsFunctionBit(kNorvex40Pins.auxOutput));

}  // namespace n40
