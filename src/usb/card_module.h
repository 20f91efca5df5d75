// Presence, wait and restart of the ID-card module's own USB device (beside the scanner's).
#pragma once

#include <cstdint>

namespace n40 {

// The module's hardware ID, as the device installer knows it (matched in any letter case).
inline constexpr char kCardReaderHardwareId[] = "USB\\Vid_0400&Pid_c35a";
// WaitForCardReader polls for at most this long, sleeping kCardReaderPollMs after each miss.
inline constexpr std::uint32_t kCardReaderWaitMs = 10000;
inline constexpr std::uint32_t kCardReaderPollMs = 1000;

// 1 when a present USB device has the module's hardware ID among its hardware IDs, else 0.
int IsCardReaderPresent();

// Repeats IsCardReaderPresent until it answers 1 or kCardReaderWaitMs have passed, sleeping
// kCardReaderPollMs after each miss; returns the last answer (0 when the time ran out).
int WaitForCardReader();

// Asks the device installer to restart the first present device with the module's hardware ID.
// Errors are not reported.
void RestartCardReader();

}  // namespace n40
