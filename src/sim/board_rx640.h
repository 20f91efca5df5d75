// The RX640 board beside the chip: its second sheet sensor on port 0x31 bit 0, further along the
// paper path than the paper sensor, and its serial flash (sim/serial_flash.h).
#pragma once

#include <cstdint>

#include "sim/chip_state.h"

namespace n40::sim::rx640 {

// The second sensor sees paper while any part of the current sheet is under it, 0.45 in from the
// entry rollers (between the scan line and the exit rollers).
inline constexpr double kSecondSensorInch = 0.45;
inline constexpr std::uint16_t kSecondSensorPort = 0x31;
inline constexpr int kSecondSensorBit = 0;

// Released buttons read 1: port 0x31 bits 1 and 3, port 0x33 bits 2 and 3.
inline constexpr std::uint8_t kReleasedPort31 = 0x0A;
inline constexpr std::uint8_t kReleasedPort33 = 0x0C;

// True when the mechanics carry a sheet under the second sensor (never for mechanics without a
// paper path).
bool SecondSensorSeesSheet(const Mechanics& mechanics);

}  // namespace n40::sim::rx640
