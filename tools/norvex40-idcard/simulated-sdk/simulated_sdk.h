// The simulated ID-card SDK shipped with norvex40-idcard: what its two libraries share.
//
// It stands in for the card reader's vendor SDK when `norvex40-idcard --simulate` reads a card on the
// simulated RX640, so that a user can try the tool before a reader arrives. It reads no hardware and
// answers every read with the same made-up card, whose text says SIMULATED CARD; nothing it returns
// is anyone's personal data.
#pragma once

#include <cstdint>

#define SIMULATED_SDK_EXPORT extern "C" __attribute__((visibility("default")))

namespace simulated_sdk {

// The SDK's statuses the reader relies on.
inline constexpr int kSuccess = 0x90;
inline constexpr int kCardFound = 0x9F;
inline constexpr int kFailure = 0x01;

// The record sizes of the SDK's contract.
inline constexpr unsigned kTextSize = 256;
inline constexpr unsigned kPhotoSize = 1024;
inline constexpr unsigned kFingerprintSize = 1024;

// The decoded photo: a small 24-bit bitmap.
inline constexpr int kPhotoWidth = 32;
inline constexpr int kPhotoHeight = 40;

}  // namespace simulated_sdk
