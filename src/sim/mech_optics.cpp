// The simulated optics: a 600-dpi (PageRider: 1200-dpi) contact image sensor with fixed per-pixel gain and dark
// non-uniformity, lamp and infrared light, the analog front end's gains and offsets, temporal noise,
// and the chip's shading correction, gamma tables and output packing (1, 8 or 16 bits per sample,
// one plane per channel).
//
// Signal model, in 16-bit converter units, for sensor pixel m and channel c:
//   raw = G(gain_c) * (dark_m + kWhite * response_mc * light) + 16 * offset_c + noise
//   G(g) = 0.5 + g / 400 (front-end gain register 0x28 + c, monotonic, 1.0 at 200)
//   light = lamp_c * reflectance (lamp on) + kInfraredLight * infrared reflectance (infrared light on)
// With the parameter sets' gains around 200 and offsets 8..150 a white sheet reads about 205..235 and
// the dark 5..20 in 8-bit units before shading.
#include <algorithm>
#include <cmath>

#include "sim/board_optics.h"
#include "sim/mech_internal.h"

namespace n40::sim {
namespace {

using namespace mechreg;

constexpr double kWhite = 205.0 * 256;             // a white sheet under the lamp, unit gain and response
constexpr std::array<float, 3> kLampColour{1.0f, 0.98f, 0.95f};
constexpr float kInfraredLight = 0.9f;
constexpr double kFrontEndGainUnit = 400;          // G(g) = 0.5 + g / 400
constexpr double kFrontEndOffsetStep = 16;         // 16-bit units per offset step
constexpr std::uint32_t kMaxOutputPixels = 65536;  // far above any window the sensor can fill
constexpr float kIrwinHallSigma = 147.8f;          // standard deviation of a sum of four uniform bytes

std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Rng {
    std::uint64_t state;
    std::uint64_t Next() { return Mix(state += 0x9E3779B97F4A7C15ull); }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
};

// Standard normal deviates (a sum of four random bytes, scaled), fixed for every run.
struct NoiseTable {
    static constexpr std::uint32_t kSize = 1u << 16;
    static constexpr std::uint32_t kMask = kSize - 1;
    std::vector<float> values;
    NoiseTable() : values(kSize) {
        Rng rng{0x6E6F697365ull};
        for (float& v : values) {
            const std::uint64_t d = rng.Next();
            const int sum = static_cast<int>((d & 0xFF) + ((d >> 8) & 0xFF) + ((d >> 16) & 0xFF) + ((d >> 24) & 0xFF));
            v = static_cast<float>(sum - 510) / kIrwinHallSigma;
        }
    }
};

const NoiseTable& Noise() {
    static const NoiseTable table;
    return table;
}

}  // namespace

// ---- Chip timing helpers ----------------------------------------------------------------------------

double PixelPeriodUs(const ChipState& chip) {
    static constexpr std::array<int, 8> kClocksPerPixel{12, 8, 8, 8, 8, 8, 8, 16};  // code 2 = 8, 0 = 12, 7 = 16
    static constexpr std::array<int, 8> kMegahertz{24, 30, 40, 48, 60, 80, 24, 24};
    const int clocks = kClocksPerPixel[(chip.Reg(kPixelTiming) >> 5) & 7];
    const int mhz = kMegahertz[(chip.Reg(kSystemClock) >> 5) & 7];
    return static_cast<double>(clocks) / mhz;
}

int TimeMultiplier(const ChipState& chip) {
    const unsigned code = chip.Reg(kTimeMultiplier) & 7;
    return code <= 5 ? 1 << code : 1;
}

int StepTypeFromCode(unsigned code) {
    static constexpr std::array<int, 8> kMicrosteps{1, 2, 4, 8, 2, 2, 2, 2};
    return kMicrosteps[code & 7];
}

ResolutionRatio ResolutionOf(const ChipState& chip) {
    std::uint32_t d = chip.Reg16(kResolution);
    if (d == 0) d = 600;
    for (std::uint32_t a : {1u, 2u, 4u}) {
        if (d == 67 * a) return {a * 200, 3};
        if (d == 133 * a) return {a * 400, 3};
    }
    return {d, 1};
}

int ChannelCount(const ChipState& chip) { return ((chip.Reg(kPixelFormat) >> 4) & 3) == 0 ? 3 : 1; }

// ---- Sensor -----------------------------------------------------------------------------------------

ScanMechanics::Sensor MakeSensor(Family family, std::uint64_t seed) {
    ScanMechanics::Sensor s;
    const SensorDesign& design = SensorFor(family);
    Rng rng{Mix(seed ^ (static_cast<std::uint64_t>(family) + 1) * 0x51ED27 ^ design.patternSalt)};
    const int n = design.pixels;
    s.dpi = design.dpi;
    s.pixels = design.pixels;
    s.noiseFactor = design.noiseFactor;
    // Photo-response of each pixel, common to the three lights (about +-2 % on the 600-dpi sensor).
    std::vector<float> prnu(static_cast<std::size_t>(n));
    for (float& v : prnu) v = static_cast<float>(1.0 + design.prnu * (rng.Uniform() - 0.5));
    for (int c = 0; c < 3; ++c) {
        // The light guide: a slow ripple per light and a fall-off towards both ends.
        const double f1 = 1.5 + rng.Uniform();
        const double f2 = 5.0 + 4 * rng.Uniform();
        const double p1 = 6.283185307 * rng.Uniform();
        const double p2 = 6.283185307 * rng.Uniform();
        auto& gain = s.gain[static_cast<std::size_t>(c)];
        gain.resize(static_cast<std::size_t>(n));
        for (int m = 0; m < n; ++m) {
            const double x = (m + 0.5) / n;
            const double u = 2 * x - 1;
            const double ripple = 0.06 * std::sin(6.283185307 * f1 * x + p1) + 0.025 * std::sin(6.283185307 * f2 * x + p2);
            const double falloff = 1 - 0.16 * u * u * u * u;
            gain[static_cast<std::size_t>(m)] = static_cast<float>(falloff * (1 + ripple) * prnu[static_cast<std::size_t>(m)]);
        }
    }
    s.dark.resize(static_cast<std::size_t>(n));
    const double phase = 6.283185307 * rng.Uniform();
    for (int m = 0; m < n; ++m) {
        // 4..14 levels (8-bit units): a pixel-to-pixel spread of 8 levels over a slow drift.
        const double drift = 1.0 * std::sin(6.283185307 * 1.3 * m / n + phase);
        s.dark[static_cast<std::size_t>(m)] = static_cast<float>((5.0 + design.darkSpread * rng.Uniform() + drift) * 256);
    }
    return s;
}

float ScanMechanics::SensorGain(int channel, int pixel) const {
    if (channel < 0 || channel > 2 || pixel < 0 || pixel >= sensor_->pixels) return 0;
    return sensor_->gain[static_cast<std::size_t>(channel)][static_cast<std::size_t>(pixel)];
}

float ScanMechanics::SensorDark(int pixel) const {
    if (pixel < 0 || pixel >= sensor_->pixels) return 0;
    return sensor_->dark[static_cast<std::size_t>(pixel)];
}

float ScanMechanics::BackSensorGain(int channel, int pixel) const {
    if (channel < 0 || channel > 2 || pixel < 0 || pixel >= backSensor_->pixels) return 0;
    return backSensor_->gain[static_cast<std::size_t>(channel)][static_cast<std::size_t>(pixel)];
}

float ScanMechanics::BackSensorDark(int pixel) const {
    if (pixel < 0 || pixel >= backSensor_->pixels) return 0;
    return backSensor_->dark[static_cast<std::size_t>(pixel)];
}

// ---- Job set-up -------------------------------------------------------------------------------------

std::unique_ptr<ScanMechanics::Job> BuildJob(const ChipState& chip, const ScanMechanics::Sensor& sensor,
                                             const JobPlacement& placement, ScanRecord* record) {
    auto job = std::make_unique<ScanMechanics::Job>();
    ScanMechanics::Job& j = *job;
    const std::uint8_t format = chip.Reg(kPixelFormat);
    const int channels = ChannelCount(chip);
    const int channel0 = channels == 3 ? 0 : std::min(((format >> 4) & 3) - 1, 2);
    j.bits = (format & 0x80) ? 1 : (format & 0x40) ? 16 : 8;
    j.lines = chip.Reg24(kLineCount) / static_cast<std::uint32_t>(channels);
    j.averaging = placement.averaging;
    const std::uint32_t a = static_cast<std::uint32_t>(j.averaging);

    // Window: averaged pixels from sensor pixel 0, after the pixel offset.
    const std::uint32_t offset = chip.Reg16(kPixelOffset);
    const std::uint32_t startReg = chip.Reg24(kWindowStart);
    const std::uint32_t endReg = chip.Reg24(kWindowEnd);
    const std::uint32_t start = startReg > offset ? startReg - offset : 0;
    const std::uint32_t end = endReg > offset ? endReg - offset : 0;
    const ResolutionRatio res = ResolutionOf(chip);
    // Output pixels: the window width times the resolution over 600, rounded to the nearest pixel,
    // so that the truncations of the window ends do not cost a pixel.
    std::uint64_t pixels = 0;
    if (end > start) {
        pixels = (2ull * (end - start) * res.num + 600ull * res.den) / (1200ull * res.den);
    }
    j.pixels = static_cast<std::uint32_t>(std::min<std::uint64_t>(pixels, kMaxOutputPixels));
    j.bytesPerLine = static_cast<std::uint32_t>(std::uint64_t{j.pixels} * static_cast<std::uint64_t>(channels) *
                                                static_cast<std::uint64_t>(j.bits) / 8);

    // Averaged pixel of output pixel k: start + k * 600 / resolution (exact ratio, truncated). On a
    // finer sensor (S dpi) the window start counts averaged sensor pixels of its own and output
    // pixel k starts at sensor pixel start * a + k * S / resolution, so that a 1200-dpi line is a
    // line of its own pixels, not of pixel pairs; its shading entry is that sensor pixel over a.
    const int sensorDpi = sensor.dpi;
    const std::int64_t fine = sensorDpi / 600 > 1 ? sensorDpi / 600 : 1;
    const std::int64_t sensorPixels = sensor.pixels;
    std::vector<std::uint32_t> averaged(j.pixels);
    std::vector<std::int64_t> firstSensor(j.pixels);
    for (std::uint32_t k = 0; k < j.pixels; ++k) {
        averaged[k] = start + static_cast<std::uint32_t>(std::uint64_t{k} * 600 * res.den / res.num);
        firstSensor[k] = fine == 1 ? std::int64_t{averaged[k]} * a
                                   : (std::int64_t{start} * a +
                                      static_cast<std::int64_t>(std::uint64_t{k} * 600 * a * fine * res.den / res.num));
    }
    // Sensor pixels rendered per line: those the window covers, clipped to the sensor.
    const std::int64_t lo = j.pixels ? firstSensor.front() : 0;
    const std::int64_t hi = j.pixels ? firstSensor.back() + a : 0;
    j.rangeLo = static_cast<std::int32_t>(std::clamp<std::int64_t>(lo, 0, sensorPixels));
    j.rangeCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(hi, 0, sensorPixels)) - j.rangeLo;
    j.first.resize(j.pixels);
    j.count.resize(j.pixels);
    for (std::uint32_t k = 0; k < j.pixels; ++k) {
        const std::int64_t m0 = firstSensor[k];
        const std::int64_t f = std::clamp<std::int64_t>(m0, j.rangeLo, j.rangeLo + j.rangeCount);
        const std::int64_t l = std::clamp<std::int64_t>(m0 + a, j.rangeLo, j.rangeLo + j.rangeCount);
        j.first[k] = static_cast<std::int32_t>(f - j.rangeLo);
        j.count[k] = static_cast<std::uint8_t>(l - f);
    }

    // Optics and corrections as they are when the scan starts.
    j.lamp = chip.Bit(kLamp, kBitLampOn);
    j.lampBrightness = placement.lampBrightness;
    // The two-sensor boards have no infrared light: their port 0x32 bit 7 drives the light pipe.
    j.infrared = !placement.wiring.twoSensors && chip.Bit(kInfraredDirection, kBitInfrared) &&
                 chip.Bit(kInfraredPort, kBitInfrared);
    j.grayMix = channels == 1 && chip.Bit(kGrayMix, kBitGrayMix);
    j.shading = chip.Bit(kScanControl, kBitShading);
    j.gamma = chip.Bit(kGammaControl, kBitGamma);
    const std::uint8_t high = chip.Reg(kThresholdHigh);
    const std::uint8_t low = chip.Reg(kThresholdLow);
    j.threshold = (high == 0 && low == 0) ? 128 : (high + low + 1) / 2;

    // A two-sided board reads both sensors when its second sensor is on; each side's samples then
    // take every other byte of each plane.
    j.twoSided = placement.wiring.twoSensors && placement.backSensor &&
                 chip.Bit(kRegSensorSelect, kBitSecondSensor);
    j.frontMirrored = placement.wiring.faceDown;
    if (j.twoSided) j.bytesPerLine *= 2;
    const auto buildPlanes = [&](const ScanMechanics::Sensor& s, int slot, std::vector<ScanMechanics::Job::Plane>* out) {
        for (int p = 0; p < channels; ++p) {
            ScanMechanics::Job::Plane plane;
            const int c = channels == 3 ? p : channel0;
            plane.channel = c;
            plane.light = placement.wiring.colourBlueFirst ? 2 - c : c;
            plane.slot = slot;
            const double gf = 0.5 + (chip.frontEnd[static_cast<std::size_t>(0x28 + c)] & 0xFF) / kFrontEndGainUnit;
            const double off = (chip.frontEnd[static_cast<std::size_t>(0x20 + c)] & 0xFF) * kFrontEndOffsetStep;
            plane.scale.resize(static_cast<std::size_t>(j.rangeCount));
            for (std::int32_t i = 0; i < j.rangeCount; ++i) {
                const std::size_t m = static_cast<std::size_t>(j.rangeLo + i);
                plane.scale[static_cast<std::size_t>(i)] =
                    static_cast<float>(gf * kWhite * s.gain[static_cast<std::size_t>(plane.light)][m] / a);
            }
            plane.base.resize(j.pixels);
            plane.shadingOffset.resize(j.pixels);
            plane.shadingGain.resize(j.pixels);
            const std::uint64_t stream = kShadingBase + std::uint64_t{chip.Reg(static_cast<std::uint16_t>(kShadingStart + c))} * kShadingUnit;
            // Shading memory the host never filled (no stream header of four 0xFFFF words) holds the
            // chip's power-on entries, which pass samples unchanged: an uncalibrated scan shows the
            // sensor's streaks instead of nothing.
            bool uploaded = true;
            for (std::uint32_t w = 0; w < kShadingHeaderBytes; w += 2) {
                uploaded = uploaded && chip.memory.Word(static_cast<std::uint32_t>(stream + w)) == 0xFFFF;
            }
            for (std::uint32_t k = 0; k < j.pixels; ++k) {
                double dark = 0;
                for (int q = 0; q < j.count[k]; ++q) dark += s.dark[static_cast<std::size_t>(j.rangeLo + j.first[k] + q)];
                plane.base[k] = static_cast<float>(gf * dark / a + off);
                if (j.shading && !uploaded) {
                    plane.shadingOffset[k] = 0;
                    plane.shadingGain[k] = static_cast<std::uint16_t>(kShadingGainUnit);
                } else if (j.shading) {
                    // Two-sided, the stream holds three entries per pixel (a spare one, side A, side
                    // B), and the pipeline corrects each pixel with the entries of the pixel after it.
                    // One-sided on a finer sensor, the entry is the first sensor pixel over the
                    // averaging, so that a 1200-dpi line is shaded by its own pixels.
                    const std::uint64_t oneSided =
                        fine == 1 ? std::uint64_t{averaged[k]}
                                  : static_cast<std::uint64_t>(firstSensor[k] / static_cast<std::int64_t>(a));
                    const std::uint64_t entry = j.twoSided ? 3ull * (averaged[k] + 1ull) + 1ull + static_cast<std::uint64_t>(slot)
                                                           : oneSided;
                    const std::uint64_t at = stream + kShadingHeaderBytes + 4ull * entry;
                    const bool inMemory = at + 3 <= 0xFFFFFFFFull;
                    plane.shadingOffset[k] = inMemory ? chip.memory.Word(static_cast<std::uint32_t>(at)) : 0;
                    plane.shadingGain[k] = inMemory ? chip.memory.Word(static_cast<std::uint32_t>(at + 2)) : 0;
                }
            }
            if (j.gamma) {
                for (std::uint32_t i = 0; i < 256; ++i) {
                    plane.gamma[i] = chip.memory.Word(kGammaAddress + static_cast<std::uint32_t>(c) * kGammaStride + 2 * i);
                }
            }
            out->push_back(std::move(plane));
        }
    };
    const int frontSlot = j.twoSided ? placement.wiring.frontSlot : 0;
    buildPlanes(sensor, frontSlot, &j.planes);
    if (j.twoSided) buildPlanes(*placement.backSensor, 1 - frontSlot, &j.backPlanes);

    j.sheet = placement.sheet ? std::optional<Sheet>(*placement.sheet) : std::nullopt;
    if (j.twoSided && placement.sheet) j.backSheet = placement.sheet->Back();
    j.y0 = placement.y0;
    j.dy = placement.dy;
    j.rowHeight = std::max(std::fabs(placement.dy), 1.0 / sensorDpi);
    j.sensorDpi = sensorDpi;
    j.guide = placement.guide;
    j.noiseSeed = placement.noiseSeed;
    j.noiseScale = static_cast<float>(placement.noiseLevels * sensor.noiseFactor * 256.0);
    j.lineBytes.assign(j.bytesPerLine, 0);
    j.reflectance.assign(static_cast<std::size_t>(j.rangeCount) * 3, 0.0f);
    if (j.twoSided) j.backReflectance.assign(static_cast<std::size_t>(j.rangeCount) * 3, 0.0f);
    j.effective.assign(static_cast<std::size_t>(j.rangeCount), 0.0f);
    j.samples.assign(j.pixels, 0);

    if (record) {
        record->lines = j.lines;
        record->pixels = j.pixels;
        record->channels = channels;
        record->channel = channel0;
        record->bits = j.bits;
        record->bytesPerLine = j.bytesPerLine;
        record->averaging = j.averaging;
        record->firstSensorPixel = j.pixels ? static_cast<std::uint32_t>(firstSensor.front()) : 0;
        record->pixelPitchX = static_cast<double>(a) * res.den / res.num;
        record->firstPixelX = (record->firstSensorPixel + a / 2.0) / sensorDpi - placement.guide;
        record->firstLineY = j.y0;
        record->linePitchY = j.dy;
        record->lamp = j.lamp;
        record->infrared = j.infrared;
        record->shading = j.shading;
        record->gamma = j.gamma;
        record->twoSided = j.twoSided;
    }
    return job;
}

// ---- Line synthesis ---------------------------------------------------------------------------------

void ScanMechanics::Job::RenderLine(std::uint32_t line) {
    cachedLine = line;
    std::fill(lineBytes.begin(), lineBytes.end(), 0);
    if (pixels == 0) return;
    const double y = y0 + dy * std::min(static_cast<double>(line), freezeLine);
    const int n = rangeCount;
    float* refl = reflectance.data();
    if (n > 0) {
        const double dx = 1.0 / sensorDpi;
        const double x0 = static_cast<double>(rangeLo) / sensorDpi - guide;
        if (sheet && frontMirrored) {
            // Face down: the guide touches the front's right edge, so sensor pixel i sees the front at
            // width - x. Render the span in the front's coordinates and turn it round.
            sheet->RenderRow(y, rowHeight, sheet->width() - x0 - n * dx, dx, n, refl);
            for (int p = 0; p < 3; ++p) std::reverse(refl + p * static_cast<std::ptrdiff_t>(n), refl + (p + 1) * static_cast<std::ptrdiff_t>(n));
        } else if (sheet) {
            sheet->RenderRow(y, rowHeight, x0, dx, n, refl);
        } else {
            std::fill(reflectance.begin(), reflectance.end(), static_cast<float>(mechgeom::kBackingReflectance));
        }
        if (twoSided) {
            // The back faces the upper sensor upright, its left edge at the guide.
            if (backSheet) {
                backSheet->RenderRow(y, rowHeight, x0, dx, n, backReflectance.data());
            } else {
                std::fill(backReflectance.begin(), backReflectance.end(), static_cast<float>(mechgeom::kBackingReflectance));
            }
        }
    }
    RenderPlanes(planes, refl, line, 0);
    if (twoSided) RenderPlanes(backPlanes, backReflectance.data(), line, 1);
}

void ScanMechanics::Job::RenderPlanes(const std::vector<Plane>& set, const float* refl, std::uint32_t line, int side) {
    const int n = rangeCount;
    const float* r = refl;
    const float* g = refl + n;
    const float* b = refl + 2 * static_cast<std::ptrdiff_t>(n);

    for (std::size_t p = 0; p < set.size(); ++p) {
        const Plane& plane = set[p];
        const int c = plane.light;
        // Light reaching each sensor pixel, relative to a white sheet under the lamp.
        const float* own = c == 0 ? r : c == 1 ? g : b;
        const float lampLevel = lamp ? kLampColour[static_cast<std::size_t>(c)] * lampBrightness : 0.0f;
        float* eff = effective.data();
        const float* scale = plane.scale.data();
        if (!grayMix && !infrared) {
            for (int i = 0; i < n; ++i) eff[i] = lampLevel * own[i] * scale[i];
        } else {
            for (int i = 0; i < n; ++i) {
                const float visible = grayMix ? 0.299f * r[i] + 0.587f * g[i] + 0.114f * b[i] : own[i];
                float e = lampLevel * visible;
                if (infrared) e += kInfraredLight * std::max({r[i], g[i], b[i]});
                eff[i] = e * scale[i];
            }
        }

        // Converter values: the averaged signal plus temporal noise, clamped to 16 bits. The noise
        // comes from a fixed table of normal deviates, read from a random place for every line.
        const NoiseTable& table = Noise();
        Rng pick{Mix(noiseSeed ^ (std::uint64_t{line} << 8) ^ p ^ (static_cast<std::uint64_t>(side) << 4))};
        const std::uint32_t from = static_cast<std::uint32_t>(pick.Next());
        std::uint16_t* raw = samples.data();
        for (std::uint32_t k = 0; k < pixels; ++k) {
            float v = plane.base[k] + table.values[(from + k) & NoiseTable::kMask] * noiseScale;
            const float* e = effective.data() + first[k];
            for (int q = 0; q < count[k]; ++q) v += e[q];
            v = std::clamp(v, 0.0f, 65535.0f);
            raw[k] = static_cast<std::uint16_t>(v + 0.5f);
        }
        if (twoSided) {
            Finish(plane, raw, p * 2 * pixels + static_cast<std::size_t>(plane.slot), 2);
        } else {
            Finish(plane, raw, p * pixels, 1);
        }
    }
}

namespace {

// The chip's corrections and packing of one plane. An 8-bit (or 1-bit) sample is reduced to 8 bits
// first and counts as sample x 256 in the shading and gamma stages.
template <int kBits, bool kShading, bool kGamma>
void FinishPlane(const ScanMechanics::Job::Plane& plane, const std::uint16_t* raw, std::uint32_t pixels,
                 std::size_t planeStart, std::size_t step, int threshold, std::uint8_t* out, std::size_t outSize) {
    for (std::uint32_t k = 0; k < pixels; ++k) {
        std::uint32_t v = kBits == 16 ? raw[k] : raw[k] & 0xFF00u;
        if constexpr (kShading) {
            const std::uint32_t o = plane.shadingOffset[k];
            const std::uint64_t diff = v > o ? v - o : 0;
            v = static_cast<std::uint32_t>(std::min<std::uint64_t>(65535, diff * plane.shadingGain[k] / kShadingGainUnit));
        }
        if constexpr (kGamma) {
            const std::uint32_t index = v >> 8;
            if constexpr (kBits == 16) {
                const int t0 = plane.gamma[index];
                const int t1 = plane.gamma[std::min<std::uint32_t>(index + 1, 255)];
                v = static_cast<std::uint32_t>(std::clamp(t0 + ((t1 - t0) * static_cast<int>(v & 0xFF)) / 256, 0, 65535));
            } else {
                v = plane.gamma[index];
            }
        }
        const std::size_t at = planeStart + k * step;
        if constexpr (kBits == 16) {
            out[2 * at] = static_cast<std::uint8_t>(v);
            out[2 * at + 1] = static_cast<std::uint8_t>(v >> 8);
        } else if constexpr (kBits == 8) {
            out[at] = static_cast<std::uint8_t>(v >> 8);
        } else {
            if (static_cast<int>(v >> 8) >= threshold && at / 8 < outSize) {
                out[at / 8] |= static_cast<std::uint8_t>(0x80u >> (at % 8));  // 1 = white, first pixel in bit 7
            }
        }
    }
}

template <int kBits>
void FinishPlaneBits(bool shading, bool gamma, const ScanMechanics::Job::Plane& plane, const std::uint16_t* raw,
                     std::uint32_t pixels, std::size_t planeStart, std::size_t step, int threshold, std::uint8_t* out,
                     std::size_t outSize) {
    if (shading && gamma) {
        FinishPlane<kBits, true, true>(plane, raw, pixels, planeStart, step, threshold, out, outSize);
    } else if (shading) {
        FinishPlane<kBits, true, false>(plane, raw, pixels, planeStart, step, threshold, out, outSize);
    } else if (gamma) {
        FinishPlane<kBits, false, true>(plane, raw, pixels, planeStart, step, threshold, out, outSize);
    } else {
        FinishPlane<kBits, false, false>(plane, raw, pixels, planeStart, step, threshold, out, outSize);
    }
}

}  // namespace

void ScanMechanics::Job::Finish(const Plane& plane, const std::uint16_t* raw, std::size_t planeStart, std::size_t step) {
    std::uint8_t* out = lineBytes.data();
    const std::size_t size = lineBytes.size();
    if (bits == 16) {
        FinishPlaneBits<16>(shading, gamma, plane, raw, pixels, planeStart, step, threshold, out, size);
    } else if (bits == 8) {
        FinishPlaneBits<8>(shading, gamma, plane, raw, pixels, planeStart, step, threshold, out, size);
    } else {
        FinishPlaneBits<1>(shading, gamma, plane, raw, pixels, planeStart, step, threshold, out, size);
    }
}

std::size_t ScanMechanics::Job::Read(std::uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length && bytesPerLine > 0) {
        const auto line = static_cast<std::uint32_t>(bytesRead / bytesPerLine);
        if (line >= lines) break;
        if (cachedLine != line) RenderLine(line);
        const auto at = static_cast<std::size_t>(bytesRead % bytesPerLine);
        const std::size_t n = std::min(length - done, static_cast<std::size_t>(bytesPerLine) - at);
        std::copy_n(lineBytes.begin() + static_cast<std::ptrdiff_t>(at), n, out + done);
        done += n;
        bytesRead += n;
    }
    return done;
}

}  // namespace n40::sim
