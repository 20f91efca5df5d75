// The port wiring of the PageRider board: four buttons and the motor power output.
#pragma once

#include <array>

#include "families/board_pins.h"

namespace n40 {

// An output that has a function bit beside it is used as a pair: CHardwarePageRider writes the
// function bit to 0 first and only then sets the direction or level of the pin.
struct PageRiderPins {
    // The position ties each entry to a port: IsButtonDown tests entries 0 and 1 against its
    // reading of kPort33 and entries 2 and 3 against kPort32. The first active entry wins, so with
    // codes 4 and 2 both pressed it returns 4.
    std::array<ButtonPin, 4> buttons;  // in the order IsButtonDown tests them
    BoardPin beeper;
    BoardPin beeperFunction;
    BoardPin motorPower;
    BoardPin motorPowerFunction;
    BoardPin pageActive;
    BoardPin scanStart;
    BoardPin scanStartFunction;
};

// The number after each button pin is the code IsButtonDown returns. It has to stay non-zero,
// because 0 there means that no button is down.
inline constexpr PageRiderPins kPageRiderPins{
    .buttons = {{
        {{kPort33, 3, PinDirection::kInput, 1, "button, a set bit reports it"}, 4},
        {{kPort33, 0, PinDirection::kInput, 1, "button, a set bit reports it"}, 2},
        {{kPort32, 6, PinDirection::kInput, 1, "button, a set bit reports it"}, 3},
        {{kPort32, 1, PinDirection::kInput, 1, "button, a set bit reports it"}, 1},
    }},
    .beeper = {kPort32, 1, PinDirection::kInput, 1,
               "written by Beeps, though the board configures it as the last button's input"},
    .beeperFunction = {kRegPinFunction3A, 2, PinDirection::kFunction, 0, "function bit of port 0x32 bit 1"},
    .motorPower = {kPort32, 7, PinDirection::kOutput, 0, "motor power: on as an output at 0, off as an input"},
    .motorPowerFunction = {kRegPinFunction30, 0, PinDirection::kFunction, 0, "function bit of port 0x32 bit 7"},
    .pageActive = {kPort32, 5, PinDirection::kOutput, 0, "0 while a page is scanned, 1 otherwise"},
    .scanStart = {kPort33, 4, PinDirection::kOutput, 0, "0 from the page set-up to the end of the page"},
    .scanStartFunction = {kRegPinFunction3A, 3, PinDirection::kFunction, 0, "function bit of port 0x33 bit 4"},
};

// The members are named one by one, so a pin added to the struct is only checked once it is added
// here too.
static_assert(IsPortPin(kPageRiderPins.buttons[0].pin) && IsPortPin(kPageRiderPins.buttons[1].pin) &&
              IsPortPin(kPageRiderPins.buttons[2].pin) && IsPortPin(kPageRiderPins.buttons[3].pin) &&
              IsPortPin(kPageRiderPins.beeper) && IsPortPin(kPageRiderPins.motorPower) &&
              IsPortPin(kPageRiderPins.pageActive) && IsPortPin(kPageRiderPins.scanStart));
static_assert(IsFunctionBit(kPageRiderPins.beeperFunction) && IsFunctionBit(kPageRiderPins.motorPowerFunction) &&
              IsFunctionBit(kPageRiderPins.scanStartFunction));

}  // namespace n40
