// The port wiring of the RX640 board: two sheet sensors, four buttons, one indicator, the serial
// flash's write enable.
#pragma once

#include <array>

#include "families/board_pins.h"

namespace n40 {

// Ties each board signal to a register and bit, so code names a signal and not a number. Four
// outputs come as a pair: the port bit itself and, under the same name plus Function, the bit of a
// pin-function register that belongs to it.
struct RX640Pins {
    BoardPin secondSensor;
    // The number beside a pin is not unique: the first and third entries both carry 2, so it
    // cannot be used to find the pin.
    std::array<ButtonPin, 4> buttons;  // in the order IsButtonDown tests them
    BoardPin indicator;
    BoardPin pageActive;
    // Function bits do not follow the port's bit number: port 0x31 bit 7 belongs to bit 0 here,
    // while bit 3 of the same register belongs to scanStart.
    BoardPin pageActiveFunction;
    BoardPin beeper;
    BoardPin flashWriteEnable;
    BoardPin flashWriteEnableFunction;
    BoardPin infraredLight;
    BoardPin infraredLightFunction;
    BoardPin scanStart;
    BoardPin scanStartFunction;
};

// Designated initialisers must keep the member order of the struct, so move both together. Levels
// differ by signal: a pressed button reads 0, a seen sheet reads 1.
inline constexpr RX640Pins kRX640Pins{
    .secondSensor = {kPort31, 0, PinDirection::kInput, 1, "second sheet sensor, 1 = sheet seen"},
    .buttons = {{
        {{kPort31, 1, PinDirection::kInput, 0, "button, pressed = 0"}, 2},
        {{kPort31, 3, PinDirection::kInput, 0, "button, pressed = 0"}, 1},
        {{kPort33, 3, PinDirection::kInput, 0, "button, pressed = 0"}, 2},
        {{kPort33, 2, PinDirection::kInput, 0, "button, pressed = 0"}, 3},
    }},
    .indicator = {kPort31, 2, PinDirection::kOutput, 0, "indicator LED, 0 = on"},
    .pageActive = {kPort31, 7, PinDirection::kOutput, 1, "1 while a page is set up, 0 after it"},
    .pageActiveFunction = {kRegPinFunction3A, 0, PinDirection::kFunction, 0, "function bit of port 0x31 bit 7"},
    .beeper = {kPort32, 1, PinDirection::kOutput, 1, "beeper"},
    .flashWriteEnable = {kPort32, 3, PinDirection::kOutput, 1, "serial flash write enable, 1 = enabled"},
    .flashWriteEnableFunction = {kRegPinFunction30, 6, PinDirection::kFunction, 0,
                                 "function bit of port 0x32 bit 3"},
    .infraredLight = {kPort32, 7, PinDirection::kOutput, 1, "infrared light of the infrared scans"},
    .infraredLightFunction = {kRegPinFunction30, 0, PinDirection::kFunction, 0, "function bit of port 0x32 bit 7"},
    .scanStart = {kPort33, 4, PinDirection::kOutput, 0, "0 from the page set-up to the end of the page"},
    .scanStartFunction = {kRegPinFunction3A, 3, PinDirection::kFunction, 0, "function bit of port 0x33 bit 4"},
};

static_assert(IsPortPin(kRX640Pins.secondSensor) && IsPortPin(kRX640Pins.indicator) &&
              IsPortPin(kRX640Pins.pageActive) && IsPortPin(kRX640Pins.beeper) &&
              IsPortPin(kRX640Pins.flashWriteEnable) && IsPortPin(kRX640Pins.infraredLight) &&
              IsPortPin(kRX640Pins.scanStart));
// Evaluated at compile time, so a row that fails stops the build; a new pair needs its own term in
// both assertions.
static_assert(IsFunctionBit(kRX640Pins.pageActiveFunction) && IsFunctionBit(kRX640Pins.flashWriteEnableFunction) &&
              IsFunctionBit(kRX640Pins.infraredLightFunction) && IsFunctionBit(kRX640Pins.scanStartFunction));

}  // namespace n40
