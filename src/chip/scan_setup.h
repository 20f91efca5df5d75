// Scan set-up: one ScanSetupRecord becomes the complete register programming of the next scan.
#pragma once

#include <cstdint>

#include "chip/chip.h"

namespace n40 {

#pragma pack(push, 1)
struct ScanSetupRecord {
    std::int32_t startPixel;       // 0: first pixel, optical resolution
    std::int32_t startLine;        // 4: lines of the optical resolution to the first line
    std::int32_t pixels;           // 8: window width at the x resolution
    std::int32_t lines;            // 12
    std::uint16_t xResolution;     // 16: 67 and 133 stand for 200/3 and 400/3
    std::uint16_t yResolution;     // 18
    std::uint8_t colorMode;        // 20: 0 colour, else one channel
    std::uint8_t channel;          // 21
    std::uint8_t bitsPerSample;    // 22: 1, 8 or 16
    std::uint8_t reserved23;
    float lineTime;                // 24: ms
    float channelExposure[3];      // 28: ms
    std::uint8_t averaging;        // 40: 1, 2 or 4
    std::uint8_t lineSelect;       // 41
    std::uint8_t reserved42;
    std::uint8_t reserved43;
    std::uint8_t motorControlBit5; // 44: motor-control register bit 5 (no caller sets it)
    std::uint8_t motorControlBit6; // 45: bit 6 is set when this is 1 (no caller sets it)
    std::uint8_t reserved46;
    std::uint8_t shading;          // 47
    std::uint8_t gamma;            // 48
    std::uint8_t reserved49;
    std::uint8_t reserved50[2];
};
#pragma pack(pop)
static_assert(sizeof(ScanSetupRecord) == 52);


}  // namespace n40
