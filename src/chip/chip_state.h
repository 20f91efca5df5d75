// What the library knows of a chip: the shadow of every register written, the front-end tables in
// force, the chip configuration, the shading layout, what the scan set-up left for the data path and
// the slopes, and the working copies of the last shading upload.
#pragma once

#include <array>
#include <cstdint>

namespace n40 {

struct FrontEndPair {
    std::uint8_t reg;
    std::uint8_t value;
};

// What Chip::SetupScan leaves for the data path and the slopes.
struct ScanRunState {
    bool sample16 = false;
    std::uint32_t extraChannels = 0;   // 2 for colour, else 0
    std::uint32_t bytesPerLine = 0;
    std::uint32_t averaging = 1;
    std::uint32_t pixelOffset = 0;
    std::uint32_t lineClocks = 0;
    std::uint32_t timeMultiplier = 1;
    std::uint32_t lineSelectPlusOne = 1;
    std::uint32_t scanSum = 0;
    std::uint32_t scanLast = 0;
};

struct SlopeState {
    std::uint32_t scanStepType = 2;
    std::uint32_t fastStepType = 2;
    std::uint32_t timeMultiplier = 1;
    std::uint32_t scanSum = 0;
    std::uint32_t scanLast = 0;
};

struct ChipConfig {
    float pixelPeriod = 8.0f / 24.0f;   // microseconds, single precision
    std::uint32_t clocksPerPixel = 8;
    std::uint32_t opticalResolution = 600;
    std::uint32_t shadingGainUnit = 16384;
    std::uint32_t memoryUnits = 4096;   // layout units of 2048 bytes
};

struct ShadingLayout {
    std::uint32_t channelAddress[3] = {0x10014000, 0x1001A000, 0x10020000};
    std::uint32_t end = 36;             // E, end of the shading area in layout units
};

inline constexpr std::size_t kShadingWorkEntries = 42000;

struct ChipState {
    // The shadow zero, the front-end tables a chip starts with (chip_init_tables.h).
    ChipState();

    std::array<std::uint8_t, 0x200> shadow{};              // RegisterShadow
    std::array<FrontEndPair, 12> frontEndTable{};          // FrontEndTable (writable)
    std::array<std::array<FrontEndPair, 3>, 3> frontEndModeSets{};  // averaging 1, 2, 4
    ChipConfig chip;
    ShadingLayout shadingLayout;
    ScanRunState scan;
    SlopeState slope;
    // Working copies of the last shading upload: dark 0..2, white 0..2.
    std::array<std::array<std::uint16_t, kShadingWorkEntries>, 6> shadingWork{};
};

}  // namespace n40
