// The port wiring of the RX410 board, which the "Business Card" model shares.
#pragma once

#include <array>

#include "families/board_pins.h"

namespace n40 {

// Describes the board's wiring as a compile-time table, so that code can name a pin by its role
// instead of by port and number. The type lists the roles, the constant fills them in, and the
// assertions check the entries during the build, at no cost at run time.
struct RX410Pins {
    std::uint16_t buttonPort;          // every pin of it an input
    std::array<ButtonPin, 3> buttons;  // in the order IsButtonDown tests them
    BoardPin beeper;
    BoardPin infraredLight;
    BoardPin setupSelect;
    BoardPin scanStart;
};

// Button codes run against the pin numbers: pin 0 gives 3, pin 1 gives 2, pin 2 gives 1.
inline constexpr RX410Pins kRX410Pins{
    .buttonPort = kPort31,
    .buttons = {{
        {{kPort31, 0, PinDirection::kInput, 0, "button, pressed pulls the pin low"}, 3},
        {{kPort31, 1, PinDirection::kInput, 0, "button, pressed pulls the pin low"}, 2},
        {{kPort31, 2, PinDirection::kInput, 0, "button, pressed pulls the pin low"}, 1},
    }},
    .beeper = {kPort32, 1, PinDirection::kOutput, 1, "beeper"},
    .infraredLight = {kPort32, 7, PinDirection::kOutput, 1, "infrared light"},
    .setupSelect = {kPort33, 1, PinDirection::kOutput, 1,
                    "set by each set-up: 1 for a page and for a calibration pass above 300 dpi, 0 for the "
                    "feed-in scan and the passes up to 300 dpi"},
    .scanStart = {kPort33, 4, PinDirection::kOutput, 0, "taken to 0 right before every scan start"},
};

static_assert(IsPortPin(kRX410Pins.beeper) && IsPortPin(kRX410Pins.infraredLight));
static_assert(IsPortPin(kRX410Pins.setupSelect) && IsPortPin(kRX410Pins.scanStart));
// Ties the buttons to buttonPort, so one read of that port can serve all three; moving a button
// elsewhere stops the build.
static_assert(kRX410Pins.buttons[0].pin.port == kRX410Pins.buttonPort &&
              kRX410Pins.buttons[1].pin.port == kRX410Pins.buttonPort &&
              kRX410Pins.buttons[2].pin.port == kRX410Pins.buttonPort);

}  // namespace n40
