// How a board is wired to the chip's general-purpose ports: the pin record every family's pin table
// is made of, and the few writes and reads a family does with a pin.
#pragma once

#include <cstdint>

#include "chip/chip.h"
#include "chip/register_map.h"
#include "chip/registers.h"

namespace n40 {

enum class PinDirection : std::uint8_t {
    kInput,
    kOutput,
    kFunction,  // a bit of a pin-function register: written like an output, it has no direction
};

struct BoardPin {
    std::uint16_t port;  // data register (kPort31..kPort33), or the pin-function register of a kFunction bit
    std::uint8_t bit;
    PinDirection direction;  // as the family configures it
    std::uint8_t active;     // the level that means pressed, seen or on
    const char* meaning;
};

// A button and the code IsButtonDown reports for it.
struct ButtonPin {
    BoardPin pin;
    std::int16_t code;
};

constexpr std::uint8_t PinMask(const BoardPin& pin) { return static_cast<std::uint8_t>(1u << pin.bit); }

// True when a level read from the pin's port shows the pin at its active level.
constexpr bool PinActive(const BoardPin& pin, std::uint8_t portLevel) {
    return ((portLevel >> pin.bit) & 1u) == pin.active;
}

constexpr bool IsPortPin(const BoardPin& pin) {
    return pin.direction != PinDirection::kFunction && pin.port >= kPort31 && pin.port <= kPort33 && pin.bit < 8;
}
constexpr bool IsFunctionBit(const BoardPin& pin) {
    return pin.direction == PinDirection::kFunction &&
           (pin.port == kRegPinFunction30 || pin.port == kRegPinFunction3A) && pin.bit < 8;
}

// The pin's data bit (or the function bit itself) <- level (0 or 1).
inline int WritePin(Chip& chip, const BoardPin& pin, std::uint32_t level) {
    return chip.WriteBits(pin.port, pin.bit, 1, level ? 1u : 0u);
}

// The pin's direction bit: 1 makes it an output, 0 an input.
inline int SetPinDirection(Chip& chip, const BoardPin& pin, PinDirection direction) {
    return chip.WriteBits(PortDirectionRegister(pin.port), pin.bit, 1, direction == PinDirection::kOutput ? 1u : 0u);
}

// Makes the pin an output, then sets its level (the order the boards' sequences use). Both writes
// are sent; 1 when both succeeded.
inline int DrivePin(Chip& chip, const BoardPin& pin, std::uint32_t level) {
    const int direction = SetPinDirection(chip, pin, PinDirection::kOutput);
    const int data = WritePin(chip, pin, level);
    return direction && data ? 1 : 0;
}

// Makes the pin an output, then, when that was written, sets its level: 1 when both were written
// (the page set-ups' order, which stops at the first failed write).
inline int OutputLevel(Chip& chip, const BoardPin& pin, std::uint32_t level) {
    return SetPinDirection(chip, pin, PinDirection::kOutput) && WritePin(chip, pin, level) ? 1 : 0;
}

// One write of a port set-up sequence: the pin's direction bit or its data bit.
struct PinWrite {
    BoardPin pin;
    bool direction;  // true: the direction bit (1 = output); false: the data or function bit
    std::uint8_t value;
};
constexpr PinWrite DirectionOf(const BoardPin& pin, std::uint8_t output) { return {pin, true, output}; }
constexpr PinWrite LevelOf(const BoardPin& pin, std::uint8_t level) { return {pin, false, level}; }

inline int ApplyPinWrite(Chip& chip, const PinWrite& w) {
    const std::uint16_t reg = w.direction ? PortDirectionRegister(w.pin.port) : w.pin.port;
    return chip.WriteBits(reg, w.pin.bit, 1, w.value ? 1u : 0u);
}

}  // namespace n40
