// Scan set-up: the register programming of one scan from a ScanSetupRecord.
#include "chip/scan_setup.h"

#include <cmath>
#include <cstdio>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "platform/platform.h"

namespace n40 {

namespace {

// Motor and slope constants of the scan set-up.
constexpr long double kMotorBaseResolution = 300;
constexpr int kScanStepType = 2;
constexpr int kFastStepType = 2;
constexpr int kScanDriveCode = 1;
constexpr int kFastDriveCode = 1;
constexpr float kFastMoveSpeed = 1500.0f;
constexpr float kShortListSpeedLimit = 2095.0f;

// 67 and 133 dpi stand for 200/3 and 400/3; the chip divides by these single-precision factors.
constexpr float kThirdOf200Factor = 0.015f;
constexpr float kThirdOf400Factor = 0.0075f;

// The widest window the sensor can deliver: nine inches at 600 dpi plus the largest start offset of
// the parameter sets, in optical pixels. A window ending further out is refused.
constexpr long double kMaxWindowEnd = 6000;
// The largest value of the 24-bit timing and line-count registers.
constexpr std::uint32_t kMax24 = 0xFFFFFF;

// The averaging mode table: the same 40 pairs for averaging 1, 2 and 4.
constexpr RegisterListEntry kScanModeTable[] = {
    {0x005, 0x00, 0}, {0x016, 0x00, 0}, {0x017, 0x00, 0}, {0x018, 0x00, 0}, {0x01A, 0x26, 0},
    {0x01C, 0x00, 0}, {0x01D, 0x00, 0}, {0x01F, 0x00, 0}, {0x020, 0x01, 0}, {0x021, 0x00, 0},
    {0x022, 0x0F, 0}, {0x052, 0x00, 0}, {0x053, 0x01, 0}, {0x054, 0x02, 0}, {0x055, 0x03, 0},
    {0x056, 0x04, 0}, {0x057, 0x05, 0}, {0x05A, 0x31, 0}, {0x05C, 0x40, 0}, {0x070, 0x01, 0},
    {0x071, 0x03, 0}, {0x072, 0x04, 0}, {0x073, 0x05, 0}, {0x074, 0x00, 0}, {0x075, 0x00, 0},
    {0x076, 0x00, 0}, {0x077, 0x00, 0}, {0x078, 0x07, 0}, {0x079, 0xFE, 0}, {0x07A, 0x03, 0},
    {0x07B, 0xFF, 0}, {0x07C, 0xFF, 0}, {0x080, 0x00, 0}, {0x081, 0x1F, 0}, {0x088, 0x00, 0},
    {0x089, 0xB6, 0}, {0x03B, 0x00, 0}, {0x030, 0x60, 0}, {0x033, 0x0E, 0}, {0x037, 0x00, 0},
};
static_assert(sizeof(kScanModeTable) / sizeof(kScanModeTable[0]) == 40);

// Motor ratio: base steps per line at resolution d (R), or optical pixels per pixel (Rx).
long double Ratio(long double base, unsigned d) {
    if (d == 67) return base * static_cast<long double>(kThirdOf200Factor);
    if (d == 133) return base * static_cast<long double>(kThirdOf400Factor);
    return base / static_cast<long double>(d);
}

std::uint32_t OpticalResolutionCode(std::uint32_t optical) {
    switch (optical) {
        case 1200: return 1;
        case 1600:
        case 2400: return 2;
        case 3200:
        case 4800: return 3;
        default: return 0;
    }
}

// The resolution register's multiplier for an optical resolution.
std::uint32_t ResolutionMultiplier(std::uint32_t optical) {
    if (optical == 1600) return 2400;
    if (optical == 3200) return 4800;
    return optical;
}

std::uint32_t TimeMultiplierFor(std::uint64_t k) {
    if (k <= 1) return 1;
    if (k == 2) return 2;
    if (k <= 4) return 4;
    if (k <= 8) return 8;
    if (k <= 16) return 16;
    return 32;
}

// Every value the set-up derives from the record's numbers, computed and range-checked before the
// first register is written so that no conversion can leave the range of its integer.
struct ScanPlan {
    std::uint32_t channels = 1;
    std::uint32_t bytesPerLine = 0;
    std::uint32_t lineSelect = 0;
    std::uint32_t windowEnd = 0;
    std::uint32_t lineClocks = 0;
    std::uint32_t timeMultiplier = 1;
    std::uint32_t lineTimeClocks = 0;
    std::uint32_t exposureClocks[3] = {};
    float finalSpeed = 0;
    long double finalSpeedExact = 0;
    std::uint32_t settleMs = 0;
};

// Converts a non-negative finite value to clocks at the pixel period and multiplier; false when the
// result does not fit a 24-bit register.
bool ToClocks(float ms, long double pixelPeriod, std::uint32_t multiplier, std::uint32_t* out) {
    if (!std::isfinite(ms) || ms < 0) return false;
    const long double v = static_cast<long double>(ms) * 1000 / pixelPeriod / multiplier;
    if (!(v < static_cast<long double>(kMax24) + 1)) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

bool PlanScan(Chip& chip, const ScanSetupRecord& r, ScanPlan* plan) {
    const long double pixelPeriod = chip.State().chip.pixelPeriod;
    if (!std::isfinite(pixelPeriod) || !(pixelPeriod > 0)) return false;
    if (r.xResolution == 0 || r.yResolution == 0) return false;
    if (r.bitsPerSample != 1 && r.bitsPerSample != 8 && r.bitsPerSample != 16) return false;
    if (r.startPixel < 0 || r.pixels < 0 || r.lines < 0) return false;
    if (!std::isfinite(r.lineTime) || !(r.lineTime > 0)) return false;

    plan->channels = r.colorMode == 0 ? 3 : 1;
    if (plan->channels == 3 && r.bitsPerSample == 1) return false;  // no colour line art
    plan->bytesPerLine = static_cast<std::uint32_t>(static_cast<std::uint64_t>(r.pixels) * plan->channels *
                                                    r.bitsPerSample / 8);
    if (static_cast<std::uint64_t>(r.lines) * plan->channels > kMax24) return false;

    const long double end = static_cast<long double>(r.pixels) *
                                Ratio(chip.State().chip.opticalResolution, r.xResolution) +
                            static_cast<long double>(r.startPixel);
    if (!(end <= kMaxWindowEnd)) return false;
    plan->windowEnd = static_cast<std::uint32_t>(end) & 0xFFFF;

    plan->lineSelect = r.lineSelect > 31 ? 31u : r.lineSelect;
    const std::uint32_t lineSelectPlusOne = plan->lineSelect + 1;

    if (!ToClocks(r.lineTime, pixelPeriod, 1, &plan->lineClocks) || plan->lineClocks == 0) return false;

    // The multiplier is chosen with the motor ratio rounded to single precision.
    const float ratioSingle = static_cast<float>(Ratio(kMotorBaseResolution, r.yResolution));
    const long double e = static_cast<long double>(plan->lineClocks) / static_cast<long double>(ratioSingle) /
                          kScanStepType * lineSelectPlusOne;
    const std::uint64_t k = (static_cast<std::uint64_t>(e) >> 16) + 1;
    if (k > 32) return false;  // slower than the slowest programmable slope
    plan->timeMultiplier = TimeMultiplierFor(k);

    if (!ToClocks(r.lineTime, pixelPeriod, plan->timeMultiplier, &plan->lineTimeClocks)) return false;
    for (int i = 0; i < 3; ++i) {
        if (!ToClocks(r.channelExposure[i], pixelPeriod, plan->timeMultiplier, &plan->exposureClocks[i])) {
            return false;
        }
    }

    // Final scanning speed: the pulses per second that advance the sheet one line (of every channel)
    // per line period.
    const long double perLine = static_cast<long double>(plan->lineClocks) * lineSelectPlusOne /
                                Ratio(kMotorBaseResolution, r.yResolution);
    const std::uint64_t x = static_cast<std::uint64_t>(perLine) * plan->channels;
    if (x == 0) return false;
    plan->finalSpeedExact = 1000000.0L / pixelPeriod / static_cast<long double>(x);
    plan->finalSpeed = static_cast<float>(plan->finalSpeedExact);

    plan->settleMs = static_cast<std::uint32_t>(static_cast<long double>(plan->channels) * r.lineTime);
    return true;
}

// Half-region size of the image memory, in layout units.
std::uint32_t BufferHalfUnits(Chip& chip) {
    const std::uint32_t memoryFactor = 1;
    const std::uint32_t e = chip.State().shadingLayout.end;
    return (chip.State().chip.memoryUnits * memoryFactor - e - 40) / 2;
}

SpeedList SpeedListFor(float speed) {
    return speed <= kShortListSpeedLimit ? ShortSpeedList() : LongSpeedList();
}

// Polls the clock until `ms` have passed, yielding a millisecond between polls (a busy loop would
// never see a virtual clock move).
void WaitMilliseconds(std::uint32_t ms) {
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    while (clock.TickCount() - start < ms) clock.Sleep(1);
}

}  // namespace

int Chip::SetShadingCorrection(int on) {
    if (!WriteField(kShadingCorrection, on ? 1u : 0u)) return 0;
    // The chip reads the gain words in units of 16384 only with this bit set.
    if (on && state_.chip.shadingGainUnit == 16384) return WriteField(kShadingGainUnit16384, 1);
    return 1;
}

int Chip::SetBufferLayout() {
    const std::uint32_t s = state_.shadingLayout.end + 40;
    const std::uint32_t h = BufferHalfUnits(*this);
    const std::uint32_t quad[4] = {s, s + h - 1, s + h, s + 2 * h - 1};
    int ok = 1;
    std::uint8_t reg = kRegBufferLayout;
    for (int rep = 0; rep < 3; ++rep) {
        for (std::uint32_t v : quad) {
            if (!WriteRegister16(reg, static_cast<std::uint16_t>(v))) ok = 0;
            reg = static_cast<std::uint8_t>(reg + 2);
        }
    }
    if (!WriteRegister(kRegBufferLayoutSet, 1)) ok = 0;
    return ok;
}

int Chip::SetupScan(const ScanSetupRecord* record) {
    if (!record) return 0;
    const ScanSetupRecord& r = *record;
    ScanPlan plan;
    if (!PlanScan(*this, r, &plan)) return 0;
    ScanRunState& scan = state_.scan;

    // The channel field is cleared and the line period holds 1 until the real timing is known.
    if (!WriteField(kLineChannels, 0)) return 0;
    if (!WriteRegister24(kRegLinePeriod, 1)) return 0;

    // What the data path needs.
    scan.sample16 = r.bitsPerSample == 16;
    scan.extraChannels = plan.channels - 1;
    scan.bytesPerLine = plan.bytesPerLine;
    scan.averaging = r.averaging;

    // Line select (the mode table below clears the register again; the scan state keeps it).
    if (!WriteField(kLineSelect, plan.lineSelect)) return 0;
    scan.lineSelectPlusOne = plan.lineSelect + 1;
    if (!WriteField(kMotorControlBit6, r.motorControlBit6 == 1 ? 1u : 0u)) return 0;

    // Averaging mode table and its front-end set.
    if (r.averaging != 1 && r.averaging != 2 && r.averaging != 4) return 0;
    if (!WriteRegisterList(kScanModeTable, sizeof kScanModeTable)) return 0;
    if (!WriteFrontEndModeSet(r.averaging)) return 0;

    // Pixel format from sample width times channel count.
    {
        std::uint32_t lineart = 0, wide = 0, code = 0;
        const std::uint32_t channelCode = r.channel <= 2 ? r.channel + 1u : r.channel;
        switch (r.bitsPerSample * plan.channels) {
            case 1: lineart = 1; code = channelCode; break;
            case 8: code = channelCode; break;
            case 16: wide = 1; code = channelCode; break;
            case 48: wide = 1; break;
            default: break;  // 24
        }
        if (!WriteField(kPixelFormat, (lineart << 3) | (wide << 2) | code)) return 0;
    }

    // Pixel offset from the pixel timing registers the mode table just wrote.
    scan.pixelOffset =
        static_cast<std::uint16_t>(Shadow16(kRegPixelOffsetOnce) + 2 * Shadow16(kRegPixelOffsetTwice));
    if (!WriteRegister16(kRegPixelOffset, static_cast<std::uint16_t>(scan.pixelOffset))) return 0;

    // Pixel window in averaged optical pixels.
    const std::uint32_t avg = r.averaging;
    if (!WriteRegister24(kRegWindowStart, static_cast<std::uint32_t>(r.startPixel) / avg + scan.pixelOffset)) {
        return 0;
    }
    if (!WriteRegister24(kRegWindowEnd, plan.windowEnd / avg + scan.pixelOffset)) return 0;

    // Optical resolution code and resolution.
    const std::uint32_t optical = state_.chip.opticalResolution;
    if (!WriteField(kOpticalResolutionCode, OpticalResolutionCode(optical))) return 0;
    {
        const std::uint64_t res = static_cast<std::uint64_t>(avg) * ResolutionMultiplier(optical) *
                                  r.xResolution / (optical ? optical : 600);
        if (!WriteRegister16(kRegResolution, static_cast<std::uint16_t>(res))) return 0;
    }

    // Line count, line period, multiplier and exposures.
    if (!WriteRegister24(kRegLineCount, static_cast<std::uint32_t>(r.lines) * plan.channels)) return 0;
    scan.lineClocks = plan.lineClocks;
    if (!SetTimeMultiplier(static_cast<int>(plan.timeMultiplier))) return 0;
    scan.timeMultiplier = plan.timeMultiplier;
    if (!WriteRegister24(kRegLinePeriod, plan.lineTimeClocks)) return 0;
    if (!WriteRegister24(kRegExposure[0], plan.exposureClocks[0])) return 0;
    if (!WriteRegister24(kRegExposure[1], plan.exposureClocks[1])) return 0;
    if (!WriteRegister24(kRegExposure[2], plan.exposureClocks[2])) return 0;

    // Motor slopes: drive codes, step types, fast slope, then the scanning slope, whose speed
    // chooses its speed list.
    if (!SetMotorDriveCodes(kFastDriveCode, kFastDriveCode, kScanDriveCode, kScanDriveCode)) return 0;
    if (!SetScanStepType(kScanStepType)) return 0;
    if (!SetFastStepType(kFastStepType)) return 0;
    int length = 0;
    const SpeedList fastList = SpeedListFor(kFastMoveSpeed);
    if (!LoadFastTable(fastList.speeds, fastList.count, kFastMoveSpeed, kFastStepType, kFastDriveCode, &length)) {
        return 0;
    }
    // The chosen scan speed is a line for the debugger, never the host's standard output.
    char speedLine[48];
    std::snprintf(speedLine, sizeof speedLine, "Final_PPS:%0.2f\n", static_cast<double>(plan.finalSpeedExact));
    platform::CurrentServices().notices->DebugOutput(speedLine);
    const SpeedList scanList = SpeedListFor(plan.finalSpeed);
    if (!LoadScanTable(scanList.speeds, scanList.count, plan.finalSpeed, kScanStepType, kScanDriveCode,
                           &length)) {
        return 0;
    }
    scan.scanSum = state_.slope.scanSum;
    scan.scanLast = state_.slope.scanLast;

    // Feed to the first line, in motor base steps, and motor enable.
    const int opticalPerBase = static_cast<int>(optical / 300);
    if (!SetFeedToStart(r.startLine / (opticalPerBase ? opticalPerBase : 1))) return 0;
    if (!SetMotorEnable(1)) return 0;

    // Acceleration phase of the first line and of the feed, within the line period. The feed runs
    // the programmed feed steps, or the start steps when it is a fast feed.
    {
        const std::uint32_t n = (Shadow(kLineChannels.reg) & 0x0F) + 1u;
        const std::uint32_t p = n * scan.lineClocks;
        const std::uint32_t f = Shadow16(0xA6);
        std::uint32_t s = (static_cast<std::uint32_t>(Shadow(kRegFeedSteps) & 0x0F) << 16) |
                          (static_cast<std::uint32_t>(Shadow(kRegFeedSteps + 1)) << 8) | Shadow(kRegFeedSteps + 2);
        if (Shadow(kFastFeed.reg) & (1u << kFastFeed.shift)) s = Shadow16(kRegStartSteps);
        const std::uint32_t last = scan.scanLast;
        const std::uint32_t sum = scan.scanSum;
        if (!WriteRegister24(kRegFirstLinePhase, ((f - 1) * last + sum) % p)) return 0;
        if (!WriteRegister24(kRegFeedPhase, ((s - 1) * last + sum) % p)) return 0;
    }

    // Image memory layout; the scan does not depend on its result.
    SetBufferLayout();

    // Buffer threshold: with 8 clocks per pixel the chip needs no allowance for the half regions.
    {
        const bool eightClocks = ((Shadow(kRegPixelTiming) >> kPixelTimingCode.shift) & 0x07) == 2;
        const long double d = eightClocks ? 0 : 16.0L * BufferHalfUnits(*this) - 4;
        const long double threshold = (static_cast<long double>(scan.bytesPerLine) * 0.5L / 2 * 2 + d) * 0.25L;
        const std::uint32_t value = threshold > 0 ? static_cast<std::uint32_t>(threshold) : 0;
        if (!WriteRegister24(kRegBufferThreshold, value)) return 0;
    }

    // Flags, gamma, shading, direction forward.
    if (!WriteField(kMotorControlBit5, r.motorControlBit5 ? 1u : 0u)) return 0;
    if (!WriteField(kGammaCorrection, r.gamma ? 1u : 0u)) return 0;
    if (!SetShadingCorrection(r.shading ? 1 : 0)) return 0;
    if (!SetMotorDirection(1)) return 0;

    // Writes whose results the scan does not depend on: the one-sided values of the side bits (a
    // two-sided set-up changes them afterwards) and the channel count.
    WriteBits(kRegSideA, 0, 1, 1);
    WriteField(kLineChannels, scan.extraChannels);
    WriteBits(kRegScanControl, 7, 1, 1);
    WriteBits(kRegMemoryType, 4, 1, 1);
    WriteBits(kRegPixelTiming, 0, 3, 0);
    if (!WriteRegister(kRegControl, 5)) return 0;

    // Let the chip settle for one image line before the scan starts.
    WaitMilliseconds(plan.settleMs);
    return 1;
}

}  // namespace n40
