// The controller chip's register map as this library uses it: addresses of whole and multi-byte
// registers and the bit fields whose meaning is known, each declared once below and listed in the
// one field table kRegisterMap. Multi-byte values are big-endian across consecutive addresses, the
// named address being the most significant byte. Which port pin does what is the board's, in each
// family's pin table; registers that only a family's fixed lists write, with no known meaning, stay
// numbers in those lists.
#pragma once

#include <cstdint>

namespace n40 {

// A bit field of one register: `count` bits from bit `shift` upwards.
struct RegisterField {
    std::uint16_t reg;
    std::uint8_t shift;
    std::uint8_t count;
};

// Writing this value to a trigger register (soft reset, motor start) sets the action off.
inline constexpr std::uint8_t kTriggerValue = 0xFF;

// Scan control.
inline constexpr std::uint16_t kRegScanControl = 0x01;
inline constexpr RegisterField kScanEnable{kRegScanControl, 0, 1};
inline constexpr RegisterField kShadingMemoryAccess{kRegScanControl, 1, 1};  // 0 once the upload is done
inline constexpr RegisterField kShadingCorrection{kRegScanControl, 5, 1};
// Written with the shading bit in a two-sided scan (the second sensor's correction), cleared in a
// one-sided one.
inline constexpr RegisterField kSecondSideShading{kRegScanControl, 4, 1};

// Motor control. The two record flags are passed through as the record carries them.
inline constexpr std::uint16_t kRegMotorControl = 0x02;
inline constexpr RegisterField kMotorBackward{kRegMotorControl, 2, 1};
inline constexpr RegisterField kFastFeed{kRegMotorControl, 3, 1};
inline constexpr RegisterField kMotorEnable{kRegMotorControl, 4, 1};
inline constexpr RegisterField kMotorControlBit5{kRegMotorControl, 5, 1};
inline constexpr RegisterField kMotorControlBit6{kRegMotorControl, 6, 1};

// Lamp: the on bit is taken low and then high to light it.
inline constexpr std::uint16_t kRegLamp = 0x03;
inline constexpr RegisterField kLampOn{kRegLamp, 4, 1};
inline constexpr RegisterField kLampSelect{kRegLamp, 5, 1};

// Pixel format: line art, wide samples and the channel code in one field.
inline constexpr RegisterField kPixelFormat{0x04, 4, 4};

inline constexpr RegisterField kGammaCorrection{0x05, 3, 1};
inline constexpr RegisterField kOpticalResolutionCode{0x05, 6, 2};

// Pixel timing; the 16384 shading gain unit needs bit 3 while shading is on.
inline constexpr std::uint16_t kRegPixelTiming = 0x06;
inline constexpr RegisterField kShadingGainUnit16384{kRegPixelTiming, 3, 1};
inline constexpr RegisterField kPixelTimingCode{kRegPixelTiming, 5, 3};
inline constexpr RegisterField kSixteenClockPixels{0x14, 0, 1};

// Memory type (bits 7 and 1); bit 6 is set by the default control, bit 4 is one of the side bits.
inline constexpr std::uint16_t kRegMemoryType = 0x08;

// Set around the hardware families' sheet moves.
inline constexpr RegisterField kSheetMove{0x0A, 5, 1};

// Memory size code (bits 0-2) and system clock code (bits 5-7).
inline constexpr std::uint16_t kRegMemoryAndClock = 0x0B;
inline constexpr RegisterField kMemorySizeField{kRegMemoryAndClock, 0, 3};
inline constexpr int kSystemClockShift = 5;

// Channels per image line minus one.
inline constexpr RegisterField kLineChannels{0x0C, 0, 4};

inline constexpr std::uint16_t kRegControl = 0x0D;
inline constexpr std::uint16_t kRegSoftReset = 0x0E;
inline constexpr std::uint16_t kRegMotorStart = 0x0F;

// Side bits: which of them a scan sets chooses one- or two-sided scanning.
inline constexpr std::uint16_t kRegSideA = 0x19;
inline constexpr std::uint16_t kRegSideB = 0x1B;
inline constexpr std::uint16_t kRegSideC = 0x1E;

// The sensor clock of the 1200-dpi board (PageRider): a divider code and the clock by resolution.
inline constexpr RegisterField kSensorClockDivider{0x1F, 0, 4};
inline constexpr RegisterField kSensorClock{0x20, 0, 8};

inline constexpr RegisterField kTimeMultiplierCode{0x1C, 0, 3};
inline constexpr RegisterField kLineSelect{0x1D, 0, 5};

// The two 16-bit terms of the pixel offset (the second counts twice), as the mode table sets them.
inline constexpr std::uint16_t kRegPixelOffsetOnce = 0x1F;
inline constexpr std::uint16_t kRegPixelOffsetTwice = 0x21;

inline constexpr std::uint16_t kRegLineCount = 0x25;        // 24 bits: lines x channels
inline constexpr std::uint16_t kRegBufferThreshold = 0x28;  // 24 bits
inline constexpr std::uint16_t kRegResolution = 0x2C;       // 16 bits: averaging x x resolution

// General-purpose ports, named by their data register; the direction register of each is three
// above it, and a direction bit of 1 makes the pin an output.
inline constexpr std::uint16_t kPort31 = 0x31;
inline constexpr std::uint16_t kPort32 = 0x32;
inline constexpr std::uint16_t kPort33 = 0x33;
constexpr std::uint16_t PortDirectionRegister(std::uint16_t port) { return static_cast<std::uint16_t>(port + 3); }

// Pin-function registers: each board clears a bit of these right before it drives the port pin
// the bit belongs to (0x30 bit 0: port 0x32 bit 7, bit 6: port 0x32 bit 3; 0x3A bit 0: port 0x31
// bit 7, bit 2: port 0x32 bit 1, bit 3: port 0x33 bit 4).
inline constexpr std::uint16_t kRegPinFunction30 = 0x30;
inline constexpr std::uint16_t kRegPinFunction3A = 0x3A;

// Drive codes of the two slopes' motor phases, two bits each.
inline constexpr std::uint16_t kRegMotorDriveCodes = 0x3B;
inline constexpr std::uint16_t kRegFeedSteps = 0x3D;        // 20 bits in 24

// The analog front end sits behind three chip registers: its register number, then the value.
inline constexpr std::uint16_t kRegFrontEndAddress = 0x51;
inline constexpr std::uint16_t kRegFrontEndHigh = 0x5D;
inline constexpr std::uint16_t kRegFrontEndLow = 0x5E;
// Front-end registers (not chip registers) of the three channels.
inline constexpr std::uint8_t kFrontEndOffset0 = 0x20;
inline constexpr std::uint8_t kFrontEndGain0 = 0x28;

// Set for a gray or line-art scan whose request names no single channel (mono channel 0).
inline constexpr RegisterField kGrayDefaultChannel{0x60, 2, 1};

// Timing, in pixel periods divided by the time multiplier, 24 bits each.
inline constexpr std::uint16_t kRegLinePeriod = 0x7D;
inline constexpr std::uint16_t kRegExposure[3] = {0x8A, 0x8D, 0x90};

// Pixel window, in averaged optical pixels, each shifted by the pixel offset.
inline constexpr std::uint16_t kRegPixelOffset = 0x80;      // 16 bits
inline constexpr std::uint16_t kRegWindowStart = 0x82;      // 24 bits
inline constexpr std::uint16_t kRegWindowEnd = 0x85;        // 24 bits

// Step types: the scanning slope's in bits 0-2, the fast slope's in bits 3-5.
inline constexpr RegisterField kScanStepTypeCode{0xA0, 0, 3};
inline constexpr RegisterField kFastStepTypeCode{0xA0, 3, 3};
inline constexpr std::uint16_t kRegStartSteps = 0xA2;       // 16 bits
// Entry counts of the slope copies, 16 bits each.
inline constexpr std::uint16_t kRegScanSlopeLength = 0xA4;
inline constexpr std::uint16_t kRegFastSlopeLength = 0xAE;
// Where in the line period the acceleration of the first line and of the feed ends, 24 bits each.
inline constexpr std::uint16_t kRegFirstLinePhase = 0xB2;
inline constexpr std::uint16_t kRegFeedPhase = 0xB5;

// Gamma set-up: 0xC5..0xCA (three 16-bit values) and 0xBD are cleared before the tables go up;
// 0xBE holds the variant of the tables.
inline constexpr std::uint16_t kRegGammaSetup16[3] = {0xC5, 0xC7, 0xC9};
inline constexpr std::uint16_t kRegGammaSetup = 0xBD;
inline constexpr std::uint16_t kRegGammaVariant = 0xBE;

// Second sensor: with this bit set the chip reads both sensors of a two-sided board at once, and
// every line carries the samples of both, alternating per pixel (side A, side B).
inline constexpr RegisterField kSecondSensor{0x1E, 0, 1};

// First layout unit of each channel's shading data.
inline constexpr std::uint16_t kRegShadingStart = 0xD0;     // 0xD0..0xD2

// Image memory layout: twelve 16-bit unit numbers from 0xE0, then 1 in the register after them.
inline constexpr std::uint16_t kRegBufferLayout = 0xE0;
inline constexpr std::uint16_t kRegBufferLayoutSet = 0xF8;

// Bank 1: status and the words-available counter (32 bits).
inline constexpr std::uint16_t kStatusRegister = 0x101;
inline constexpr std::uint8_t kStatusMotorRunning = 0x01;
inline constexpr std::uint8_t kStatusNoPaper = 0x08;     // 0 = paper at the sensor
inline constexpr std::uint8_t kStatusScanFinished = 0x10;
inline constexpr std::uint8_t kStatusBufferEmpty = 0x40;
inline constexpr std::uint16_t kRegWordsAvailable = 0x102;

// The line-art threshold pair: an upper and a lower level around the host's threshold.
inline constexpr std::uint16_t kRegLineArtHigh = 0x114;
inline constexpr std::uint16_t kRegLineArtLow = 0x115;

// The side bits, in the order they are written: their one-sided values, or the two-sided ones that
// turn the second sensor on.
struct SideBit {
    std::uint16_t reg;
    std::uint8_t bit;
    std::uint8_t oneSided;
    std::uint8_t twoSided;
};
inline constexpr SideBit kSideBits[] = {
    {kRegScanControl, 7, 1, 1}, {kRegSideC, 0, 0, 1}, {kRegSideA, 0, 1, 1}, {kRegSideC, 1, 0, 1},
    {kRegMemoryType, 4, 1, 0},  {kRegSideB, 7, 0, 1}, {kRegSideA, 2, 0, 0}, {kRegSideB, 6, 0, 1},
    {kRegSideB, 5, 0, 0},
};

// A named field of the map, with what it does.
struct MappedField {
    RegisterField field;
    const char* meaning;
};

// The field table: every bit field above, once. Whole registers (counters, periods, tables) are
// the named addresses above.
inline constexpr MappedField kRegisterMap[] = {
    {kScanEnable, "scan enable"},
    {kShadingMemoryAccess, "shading memory access, 0 once the upload is done"},
    {kSecondSideShading, "shading of the second side (two-sided scans)"},
    {kShadingCorrection, "hardware shading correction"},
    {kMotorBackward, "motor direction, 1 = backward"},
    {kFastFeed, "fast feed"},
    {kMotorEnable, "motor enable"},
    {kMotorControlBit5, "record flag 44, passed through"},
    {kMotorControlBit6, "record flag 45, passed through"},
    {kLampOn, "lamp on (taken low, then high)"},
    {kLampSelect, "lamp select"},
    {kPixelFormat, "pixel format: line art, wide samples, channel code"},
    {kGammaCorrection, "gamma correction"},
    {kOpticalResolutionCode, "optical resolution code"},
    {kShadingGainUnit16384, "shading gain words in units of 16384"},
    {kPixelTimingCode, "pixel timing code"},
    {kSheetMove, "set around a sheet move"},
    {kMemorySizeField, "memory size code"},
    {kLineChannels, "channels per image line minus one"},
    {kSixteenClockPixels, "sixteen clocks per pixel"},
    {kTimeMultiplierCode, "time multiplier code"},
    {kLineSelect, "line select"},
    {kSecondSensor, "both sensors at once, samples alternating per pixel"},
    {kSensorClockDivider, "sensor clock divider (1200-dpi board)"},
    {kSensorClock, "sensor clock by resolution (1200-dpi board)"},
    {kGrayDefaultChannel, "gray mix of a request without a single channel"},
    {kScanStepTypeCode, "scanning slope step type"},
    {kFastStepTypeCode, "fast slope step type"},
};

// No two fields of the table share a bit.
constexpr bool FieldsOverlap(const RegisterField& a, const RegisterField& b) {
    if (a.reg != b.reg) return false;
    const unsigned maskA = ((1u << a.count) - 1) << a.shift;
    const unsigned maskB = ((1u << b.count) - 1) << b.shift;
    return (maskA & maskB) != 0;
}
constexpr bool MapIsConsistent() {
    for (const MappedField& a : kRegisterMap) {
        if (a.field.shift + a.field.count > 8 || a.field.count == 0) return false;
        int same = 0;
        for (const MappedField& b : kRegisterMap) same += FieldsOverlap(a.field, b.field) ? 1 : 0;
        if (same != 1) return false;
    }
    return true;
}
static_assert(MapIsConsistent(), "every field of the register map lies inside its register and shares no bit");

}  // namespace n40
