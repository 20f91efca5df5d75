// The port wiring of the RX720P board: two buttons, two indicators, the light pipe.
#pragma once

#include <array>

#include "families/board_pins.h"

namespace n40 {

// Ties each board function to a port bit, a direction and a level, so the hardware code names a
// function instead of a bit. The page set-up reads the exposure variant first and drives the
// resolution and scan-start pins later, while buttons, beeper, indicators and light pipe have
// methods of their own.
struct RX720PPins {
    std::array<ButtonPin, 2> buttons;  // in the order IsButtonDown tests them
    std::array<BoardPin, 2> indicators;
    BoardPin beeper;
    BoardPin lightPipe;
    BoardPin exposureVariant;
    BoardPin resolutionSelect;
    BoardPin scanStart;
};

// The number closing each button entry is the code IsButtonDown returns. It stops at the first
// pressed button, so with both down it answers 3.
inline constexpr RX720PPins kRX720PPins{
    .buttons = {{
        {{kPort31, 0, PinDirection::kInput, 0, "button, pressed = 0"}, 3},
        {{kPort33, 2, PinDirection::kInput, 0, "button, pressed = 0"}, 1},
    }},
    .indicators = {{
        {kPort31, 1, PinDirection::kOutput, 1, "indicator 0, 1 = on"},
        {kPort31, 2, PinDirection::kOutput, 1, "indicator 1, 1 = on"},
    }},
    .beeper = {kPort32, 1, PinDirection::kOutput, 1, "beeper"},
    .lightPipe = {kPort32, 7, PinDirection::kOutput, 0,
                  "light pipe: on as an input with data 0, off as an output at 1"},
    .exposureVariant = {kPort32, 5, PinDirection::kInput, 1, "read by the page set-up as the exposure variant"},
    .resolutionSelect = {kPort33, 3, PinDirection::kOutput, 1, "1 for a scan above 300 dpi"},
    .scanStart = {kPort33, 4, PinDirection::kOutput, 0, "taken to 0 right before every scan start"},
};

// Checks the wiring at compile time. A pin added to the struct is covered only once it is listed
// here too.
static_assert(IsPortPin(kRX720PPins.buttons[0].pin) && IsPortPin(kRX720PPins.buttons[1].pin) &&
              IsPortPin(kRX720PPins.indicators[0]) && IsPortPin(kRX720PPins.indicators[1]) &&
              IsPortPin(kRX720PPins.beeper) && IsPortPin(kRX720PPins.lightPipe) &&
              IsPortPin(kRX720PPins.exposureVariant) && IsPortPin(kRX720PPins.resolutionSelect) &&
              IsPortPin(kRX720PPins.scanStart));

}  // namespace n40
