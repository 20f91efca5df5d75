// Motor slopes, step types, moves, waits, the paper sensor and the lamp.
#include "chip/motor.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "chip/chip_state.h"
#include "chip/registers.h"
#include "platform/platform.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

// One slope area holds 8192 entries of 16 bits.
constexpr int kMaxSlopeEntries = 8192;

struct SlopeCopy {
    std::uint32_t address;
    std::uint8_t lengthRegister;
};
// Chip memory address and entry-count register of each copy of the two slopes.
constexpr SlopeCopy kScanSlopeCopies[] = {{0x10000000, 0xA4}, {0x10004000, 0xAA}, {0x10008000, 0xAC}};
constexpr SlopeCopy kFastSlopeCopies[] = {{0x1000C000, 0xAE}, {0x10010000, 0xB0}};
// The feed to the first line reads the first copy's length back from the shadow.
static_assert(kScanSlopeCopies[0].lengthRegister == kRegScanSlopeLength);
static_assert(kFastSlopeCopies[0].lengthRegister == kRegFastSlopeLength);

constexpr std::uint32_t kMotorStopTimeoutMs = 60000;
constexpr std::uint32_t kPaperOutTimeoutMs = 9999;  // given up once more than this has passed

// The acceleration ramps of CMotorDriver, in pulses per second.
template <std::size_t N>
constexpr std::array<float, N> ArithmeticRamp(float first, float step) {
    std::array<float, N> ramp{};
    for (std::size_t i = 0; i < N; ++i) ramp[i] = first + step * static_cast<float>(i);
    return ramp;
}
constexpr std::array<float, 11> kShortMoveRamp = ArithmeticRamp<11>(15, 30);   // 15 .. 315
constexpr std::array<float, 43> kWideMoveRamp = ArithmeticRamp<43>(130, 40);   // 130 .. 1810
static_assert(kShortMoveRamp.back() == 315 && kWideMoveRamp.back() == 1810);
constexpr int kMoveStepType = 4;
constexpr int kMoveDriveCode = 1;

std::uint32_t StepTypeCode(int t) {
    switch (t) {
        case 1: return 0;
        case 4: return 2;
        case 8: return 3;
        default: return 1;
    }
}

// Timer value of one slope entry: pixel periods (scaled by multiplier and step type) per motor pulse.
long double TimerValue(Chip& chip, float speed, int stepType) {
    return 1000000.0L / static_cast<long double>(speed) / static_cast<long double>(chip.State().chip.pixelPeriod) /
           static_cast<long double>(chip.State().slope.timeMultiplier) / static_cast<long double>(stepType);
}

// The slowest timer value a slope can hold stands in for anything slower (and for a speed <= 0).
std::uint16_t ClampedEntry(long double v) {
    if (!(v >= 0) || v >= 65535.0L) return 0xFFFF;
    return static_cast<std::uint16_t>(v);
}

// A slope under construction (16 KB): a local of each load, beside the bytes it is uploaded from.
struct Slope {
    std::array<std::uint16_t, kMaxSlopeEntries + 4> entries;
    int count = 0;
};

// Entries for every list speed below the target, then the target, padded to a multiple of 4.
bool BuildSlope(Chip& chip, const float* speeds, int count, float target, int stepType, Slope* slope) {
    int n = 0;
    while (n < count && n < kMaxSlopeEntries && speeds[n] < target) {
        slope->entries[n] = ClampedEntry(TimerValue(chip, speeds[n], stepType));
        ++n;
    }
    slope->entries[n++] = ClampedEntry(TimerValue(chip, target, stepType));
    const std::uint16_t last = slope->entries[n - 1];
    while (n % 4 != 0) slope->entries[n++] = last;
    slope->count = n > kMaxSlopeEntries ? kMaxSlopeEntries : n;
    return true;
}

bool UsableSlopeRequest(const float* speeds, int count, float target, int stepType) {
    if (!speeds || count <= 0 || stepType <= 0) return false;
    // A target that is not a positive finite speed has no timer value.
    return std::isfinite(target) && target > 0;
}

int UploadSlope(Chip& chip, const Slope& slope, const SlopeCopy* copies, std::size_t copyCount) {
    std::array<std::uint8_t, 2 * (kMaxSlopeEntries + 4)> bytes;
    for (int i = 0; i < slope.count; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(slope.entries[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(slope.entries[i] >> 8);
    }
    const std::uint32_t length = static_cast<std::uint32_t>(slope.count) * 2;
    for (std::size_t c = 0; c < copyCount; ++c) {
        if (!chip.Channel().WriteMemory(copies[c].address, bytes.data(), length)) return 0;
        if (!chip.WriteRegister16(copies[c].lengthRegister, static_cast<std::uint16_t>(slope.count))) return 0;
    }
    return 1;
}

// Stops a move: motor off, one step left, wait for it to stand still.
void StopMotor(Chip& chip) {
    chip.SetMotorEnable(0);
    chip.SetFeedSteps(1);
    chip.WaitMotorStop();
}

int MoveWithRamp(Chip& chip, const float* ramp, int rampLength, int forward, int steps, int fastBit, float speed) {
    int length = 0;
    if (!chip.SetTimeMultiplier(1)) return 0;
    if (!chip.LoadFastTable(ramp, rampLength, speed, kMoveStepType, kMoveDriveCode, &length)) return 0;
    if (!chip.LoadScanTable(ramp, rampLength, speed, kMoveStepType, kMoveDriveCode, &length)) return 0;
    if (!chip.SetMotorDirection(forward)) return 0;
    if (!chip.SetFastFeed(fastBit)) return 0;
    if (!chip.SetFeedSteps(static_cast<std::uint32_t>(steps))) return 0;
    if (!chip.SetMotorEnable(1)) return 0;
    return chip.StartMotor();
}

}  // namespace

int Chip::SetTimeMultiplier(int m) {
    if (m <= 0) return 0;
    std::uint32_t code = 0;
    switch (m) {
        case 2: code = 1; break;
        case 4: code = 2; break;
        case 8: code = 3; break;
        case 16: code = 4; break;
        case 32: code = 5; break;
        default: code = 0; break;
    }
    state_.slope.timeMultiplier = static_cast<std::uint32_t>(m);
    return WriteField(kTimeMultiplierCode, code);
}

int Chip::SetScanStepType(int t) {
    if (t <= 0) return 0;
    state_.slope.scanStepType = static_cast<std::uint32_t>(t);
    return WriteField(kScanStepTypeCode, StepTypeCode(t));
}

int Chip::SetFastStepType(int t) {
    if (t <= 0) return 0;
    state_.slope.fastStepType = static_cast<std::uint32_t>(t);
    return WriteField(kFastStepTypeCode, StepTypeCode(t));
}

int Chip::SetMotorDriveCodes(int a, int b, int c, int d) {
    std::uint8_t v = Shadow(kRegMotorDriveCodes);
    const int fields[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        if (fields[i] < 0) continue;  // keep
        const int shift = 6 - 2 * i;
        v = static_cast<std::uint8_t>((v & ~(0x03 << shift)) | ((fields[i] & 0x03) << shift));
    }
    return WriteRegister(kRegMotorDriveCodes, v);
}

int Chip::LoadScanTable(const float* speeds, int count, float target, int stepType, int driveCode, int* outLength) {
    if (!UsableSlopeRequest(speeds, count, target, stepType)) return 0;
    // The scanning slope cannot end faster than its list goes.
    if (target > speeds[count - 1]) return 0;
    if (!SetScanStepType(stepType)) return 0;
    if (!SetMotorDriveCodes(-1, -1, driveCode, driveCode)) return 0;

    Slope slope;
    BuildSlope(*this, speeds, count, target, stepType, &slope);
    std::uint32_t sum = 0;
    for (int i = 0; i < slope.count; ++i) sum += slope.entries[i];
    const std::uint32_t m = state_.slope.timeMultiplier;
    state_.slope.scanSum = m * sum;
    state_.slope.scanLast = m * slope.entries[slope.count - 1];

    if (!UploadSlope(*this, slope, kScanSlopeCopies, std::size(kScanSlopeCopies))) return 0;
    if (outLength) *outLength = slope.count;
    return 1;
}

int Chip::LoadFastTable(const float* speeds, int count, float target, int stepType, int driveCode, int* outLength) {
    if (!UsableSlopeRequest(speeds, count, target, stepType)) return 0;
    if (!SetFastStepType(stepType)) return 0;
    if (!SetMotorDriveCodes(driveCode, driveCode, -1, -1)) return 0;

    Slope slope;
    BuildSlope(*this, speeds, count, target, stepType, &slope);
    if (!UploadSlope(*this, slope, kFastSlopeCopies, std::size(kFastSlopeCopies))) return 0;
    if (outLength) *outLength = slope.count;
    return 1;
}

int Chip::SetFeedSteps(std::uint32_t steps) { return WriteRegister24(kRegFeedSteps, steps & 0xFFFFF); }

int Chip::SetFeedToStart(int baseSteps) {
    const int scanStep = static_cast<int>(state_.slope.scanStepType);
    const int fastStep = static_cast<int>(state_.slope.fastStepType);
    if (!WriteRegister16(kRegStartSteps, static_cast<std::uint16_t>(scanStep))) return 0;
    // Steps already covered by the slopes: the scanning slope's ramp, twice the fast ramp (up and
    // down) and the start steps, each in base steps.
    const int a = static_cast<std::uint16_t>(static_cast<int>(Shadow16(kRegScanSlopeLength)) / scanStep);
    const int f = static_cast<std::uint16_t>(static_cast<int>(Shadow16(kRegFastSlopeLength)) / fastStep);
    const int z = static_cast<std::uint16_t>(static_cast<int>(Shadow16(kRegStartSteps)) / scanStep);
    int r = baseSteps - 2 * f - z - a;
    std::uint32_t steps = 0;
    if (r > 0) {
        steps = static_cast<std::uint32_t>(fastStep) * static_cast<std::uint32_t>(r);
    } else {
        r = baseSteps - a;
        if (r < 0) r = 0;
        steps = static_cast<std::uint32_t>(scanStep) * static_cast<std::uint32_t>(r);
    }
    if (!SetFeedSteps(steps)) return 0;
    return SetFastFeed(0);
}

int Chip::SetMotorEnable(int on) { return WriteField(kMotorEnable, on ? 1u : 0u); }

int Chip::SetMotorDirection(int forward) { return WriteField(kMotorBackward, forward == 0 ? 1u : 0u); }

int Chip::SetFastFeed(int on) { return WriteField(kFastFeed, on ? 1u : 0u); }

int Chip::StartMotor() { return WriteRegister(kRegMotorStart, kTriggerValue); }

int Chip::WaitMotorStop() {
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    for (;;) {
        std::uint8_t status = 0;
        if (!ReadRegister(kStatusRegister, &status)) return 0;
        if (!(status & kStatusMotorRunning)) return 1;
        if (clock.TickCount() - start >= kMotorStopTimeoutMs) return 0;
    }
}

int Chip::ReadPaperSensor(int* out) {
    std::uint8_t status = 0;
    if (!out || !ReadRegister(kStatusRegister, &status)) return 0;
    *out = (status & kStatusNoPaper) ? 1 : 0;
    return 1;
}

int Chip::WaitPaperOut() {
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    for (;;) {
        std::uint8_t status = 0;
        if (!ReadRegister(kStatusRegister, &status)) break;
        if (status & kStatusNoPaper) {
            StopMotor(*this);
            return 1;
        }
        if (clock.TickCount() - start > kPaperOutTimeoutMs) break;
    }
    StopMotor(*this);
    return 0;
}

int Chip::SetLamp(int select, int on) {
    if (on != 1) return WriteField(kLampOn, 0);
    if ((select == 0 || select == 1) && !WriteField(kLampSelect, static_cast<std::uint32_t>(select))) return 0;
    // The lamp is switched on by taking its bit low and then high.
    if (!WriteField(kLampOn, 0)) return 0;
    return WriteField(kLampOn, 1);
}

int Chip::SetSheetMove(int on) { return WriteField(kSheetMove, on ? 1u : 0u); }

int CMotorDriver::Move(int forward, int steps, int fastBit, float speed) {
    return MoveWithRamp(chip_, kShortMoveRamp.data(), static_cast<int>(kShortMoveRamp.size()), forward, steps, fastBit,
                        speed);
}

int CMotorDriver::MoveWide(int forward, int steps, int fastBit, float speed) {
    return MoveWithRamp(chip_, kWideMoveRamp.data(), static_cast<int>(kWideMoveRamp.size()), forward, steps, fastBit,
                        speed);
}

}  // namespace n40
