// Inside the simulated mechanics: the chip registers and memory areas they read, the motor run, the
// sensor tables and the scan job that turns registers, paper position and optics into image lines.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "sim/mech.h"
#include "sim/two_sided_board.h"

namespace n40::sim {

namespace mechreg {
inline constexpr std::uint16_t kScanControl = 0x01;  // bit 0 scan enable, bit 5 shading
inline constexpr std::uint16_t kMotorControl = 0x02;  // bit 2 backward, bit 3 fast table, bit 4 enable
inline constexpr int kBitScanEnable = 0;
inline constexpr int kBitShading = 5;
inline constexpr int kBitBackward = 2;
inline constexpr int kBitFastTable = 3;
inline constexpr int kBitMotorEnable = 4;
inline constexpr std::uint16_t kLamp = 0x03;  // bit 4 lamp on
inline constexpr int kBitLampOn = 4;
inline constexpr std::uint16_t kPixelFormat = 0x04;  // bit 7 line art, bit 6 16-bit, bits 4-5 channel code
inline constexpr std::uint16_t kGammaControl = 0x05;  // bit 3 gamma tables on
inline constexpr int kBitGamma = 3;
inline constexpr std::uint16_t kPixelTiming = 0x06;  // bits 5-7 clocks-per-pixel code
inline constexpr std::uint16_t kSystemClock = 0x0B;  // bits 5-7 clock code
inline constexpr std::uint16_t kMotorStart = 0x0F;
inline constexpr std::uint16_t kTimeMultiplier = 0x1C;  // bits 0-2
inline constexpr std::uint16_t kLineCount = 0x25;       // 24 bits: lines x channels
inline constexpr std::uint16_t kResolution = 0x2C;      // 16 bits: averaging x x-resolution
inline constexpr std::uint16_t kInfraredPort = 0x32;    // bit 7 infrared light (an output pin)
inline constexpr std::uint16_t kInfraredDirection = 0x35;
inline constexpr int kBitInfrared = 7;
inline constexpr std::uint16_t kFeedSteps = 0x3D;   // 20 bits of 0x3D-0x3F: microsteps
inline constexpr std::uint16_t kGrayMix = 0x60;     // bit 2: a one-channel scan sees all three lights
inline constexpr int kBitGrayMix = 2;
inline constexpr std::uint16_t kLinePeriod = 0x7D;  // 24 bits, pixel periods / time multiplier
inline constexpr std::uint16_t kPixelOffset = 0x80;
inline constexpr std::uint16_t kWindowStart = 0x82;  // 24 bits, averaged pixels + pixel offset
inline constexpr std::uint16_t kWindowEnd = 0x85;
inline constexpr std::uint16_t kStepTypes = 0xA0;  // bits 0-2 scanning slope, bits 3-5 fast slope
inline constexpr std::uint16_t kScanTableLength = 0xA4;
inline constexpr std::uint16_t kFastTableLength = 0xAE;
inline constexpr std::uint16_t kShadingStart = 0xD0;  // 0xD0-0xD2: start of each channel's stream, 8 KB units
inline constexpr std::uint16_t kThresholdHigh = 0x114;
inline constexpr std::uint16_t kThresholdLow = 0x115;

inline constexpr std::uint32_t kScanTableAddress = 0x10000000;
inline constexpr std::uint32_t kFastTableAddress = 0x1000C000;
inline constexpr std::uint32_t kMaxTableEntries = 8192;
inline constexpr std::uint32_t kGammaAddress = 0x01000000;
inline constexpr std::uint32_t kGammaStride = 0x200;
inline constexpr std::uint32_t kShadingBase = 0x10000000;
inline constexpr std::uint32_t kShadingUnit = 8192;
inline constexpr std::uint32_t kShadingHeaderBytes = 8;  // four 0xFFFF words before the entries
inline constexpr std::uint32_t kShadingGainUnit = 16384;
}  // namespace mechreg

// Microseconds per pixel period: clocks per pixel (0x06 bits 5-7) over the system clock (0x0B bits 5-7).
double PixelPeriodUs(const ChipState& chip);
// The time multiplier of register 0x1C.
int TimeMultiplier(const ChipState& chip);
// Microsteps per pulse for a 3-bit step-type code.
int StepTypeFromCode(unsigned code);

// The resolution register as an exact ratio: the 67 and 133 dpi settings stand for 200/3 and 400/3.
struct ResolutionRatio {
    std::uint32_t num = 600;
    std::uint32_t den = 1;
};
ResolutionRatio ResolutionOf(const ChipState& chip);
// Channels per output line from the pixel format: 3 for channel code 0, else 1.
int ChannelCount(const ChipState& chip);

// The fixed per-pixel response of the line sensor.
struct ScanMechanics::Sensor {
    int dpi = mechgeom::kSensorDpi;        // sensor pixels per inch
    int pixels = mechgeom::kSensorPixels;  // pixels along the line
    double noiseFactor = 1.0;              // temporal noise relative to the configured level
    std::array<std::vector<float>, 3> gain;  // relative response per sensor pixel and channel
    std::vector<float> dark;                 // dark level per sensor pixel, 16-bit units at unit gain
};
ScanMechanics::Sensor MakeSensor(Family family, std::uint64_t seed);

// The motor's current move: the microstep periods from the slope table, then the last one held.
struct ScanMechanics::Motor {
    bool running = false;
    bool scanning = false;          // the move of a scan (stops when the lines are done)
    bool powered = true;            // without power the rollers stand while the motor is driven
    double t0 = 0;                  // start, virtual microseconds
    int dir = 1;                    // +1 forward, -1 backward
    int stepType = 1;               // microsteps per pulse
    std::vector<double> prefix{0};  // prefix[k]: microseconds until microstep k is complete (k <= table)
    double held = 1;                // microseconds per microstep after the table
    std::uint64_t limit = 0;        // microsteps this move makes
    std::uint64_t done = 0;         // microsteps already applied to the paper

    std::uint64_t StepsAt(double elapsedUs) const;
    double TimeOf(std::uint64_t steps) const;
};

// One scan: the output format and pixel map fixed at its start, the optics snapshot, where on the
// sheet each line lies, and how far production and reading have come.
struct ScanMechanics::Job {
    // Scheduling.
    double tLines = 0;  // line i (1-based) is ready at tLines + i * lineUs
    double lineUs = 1;
    std::uint32_t lines = 0;
    std::uint32_t produced = 0;
    std::uint64_t bytesRead = 0;

    // Format.
    std::uint32_t pixels = 0;
    std::uint32_t bytesPerLine = 0;
    int bits = 8;
    int threshold = 128;

    // Pixel map: output pixel k averages `count[k]` sensor pixels starting at range index first[k].
    int averaging = 1;
    std::int32_t rangeLo = 0;  // first sensor pixel rendered per line
    std::int32_t rangeCount = 0;
    std::vector<std::int32_t> first;
    std::vector<std::uint8_t> count;

    struct Plane {
        int channel = 0;  // the chip channel: front-end registers, shading stream, gamma table
        int light = 0;    // the colour of light this channel's filter passes (0 red, 1 green, 2 blue)
        int slot = 0;     // two-sided lines: 0 at even bytes, 1 at odd bytes
        std::vector<float> scale;  // per range pixel: 16-bit signal for reflectance 1, divided by averaging
        std::vector<float> base;   // per output pixel: dark and front-end offset
        std::vector<std::uint16_t> shadingOffset, shadingGain;  // per output pixel
        std::array<std::uint16_t, 256> gamma{};
    };
    std::vector<Plane> planes;      // the front sensor
    std::vector<Plane> backPlanes;  // the back sensor of a two-sided scan
    bool twoSided = false;
    bool frontMirrored = false;     // the front sensor sees the front from below
    bool shading = false;
    bool gamma = false;
    bool lamp = false;
    float lampBrightness = 1;  // of a lamp that is on
    bool infrared = false;
    bool grayMix = false;

    // Paper: line i images the sheet at y0 + dy * min(i, freezeLine).
    std::optional<Sheet> sheet;
    std::optional<Sheet> backSheet;
    double y0 = 0;
    double dy = 0;
    double freezeLine = std::numeric_limits<double>::infinity();
    double rowHeight = 1.0 / 600;
    int sensorDpi = mechgeom::kSensorDpi;
    double guide = mechgeom::kSheetLeftInch;

    std::uint64_t noiseSeed = 0;
    float noiseScale = 0;

    // The line being read.
    std::int64_t cachedLine = -1;
    std::vector<std::uint8_t> lineBytes;
    std::vector<float> reflectance;
    std::vector<float> backReflectance;
    std::vector<float> effective;
    std::vector<std::uint16_t> samples;

    std::uint64_t BytesReady() const { return std::uint64_t{produced} * bytesPerLine; }
    void RenderLine(std::uint32_t line);
    void RenderPlanes(const std::vector<Plane>& set, const float* refl, std::uint32_t line, int side);
    void Finish(const Plane& plane, const std::uint16_t* raw, std::size_t planeStart, std::size_t step);
    std::size_t Read(std::uint8_t* out, std::size_t length);
};

// Geometry that the motor fixes for a job.
struct JobPlacement {
    int averaging = 1;
    const ScanMechanics::Sensor* backSensor = nullptr;  // boards with two sensors
    SensorWiring wiring;
    double guide = mechgeom::kSheetLeftInch;
    const Sheet* sheet = nullptr;
    double y0 = 0;
    double dy = 0;
    std::uint64_t noiseSeed = 0;
    float noiseLevels = 1;
    float lampBrightness = 1;
};
// Builds the job's format, pixel map and optics snapshot from the registers, the front end and the
// chip memory. Also fills the format fields of `record`.
std::unique_ptr<ScanMechanics::Job> BuildJob(const ChipState& chip, const ScanMechanics::Sensor& sensor,
                                             const JobPlacement& placement, ScanRecord* record);

}  // namespace n40::sim
