// A test rig for the simulated mechanics: one scanner model with ScanMechanics installed, a virtual
// clock, and the register programming of motor moves and scans written out the way the driver's
// set-up does it (window, resolution, line period, slopes, format, shading and gamma streams).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/mech.h"
#include "sim/scanner_model.h"

namespace n40::test {

// Turns a scan described in user terms into register writes on a simulated scanner and collects
// the resulting bytes. A ScanPlan goes through Program, Start, Read and End of MechRig, in that
// order, and Scan runs all four. Everything shares the virtual clock `now`: register writes and
// status reads first bring the model up to it, and waiting or reading image data moves it on.
// CalibrateShading builds on two such scans and leaves its result in chip memory for later scans
// with shading on.
struct ScanPlan {
    int startPixel = 0;  // 600-dpi sensor pixels
    // Output pixels at `dpi`, not sensor pixels: 1000 at 300 dpi cover 2000 sensor pixels.
    int pixels = 1000;
    int lines = 20;
    int dpi = 300;
    int averaging = 2;
    int channels = 1;  // 1 or 3
    // Used only when `channels` is 1; a colour scan ignores it.
    int channel = 0;
    int bits = 8;
    // Time for one line of one colour, so a colour line takes three of these.
    double lineTimeMs = 1.5;
    bool shading = false;
    bool gamma = false;
    bool lamp = true;
    bool infrared = false;
    int feedSteps = 0;
    bool backward = false;
    int gain = 200;
    int offset = 8;
};

class MechRig {
public:
    // Length of one pixel period, 1/3 us. It must agree with the clock registers the constructor
    // writes, since every slope entry and line period is computed from it.
    static constexpr double kPixelUs = 8.0 / 24.0;

    explicit MechRig(sim::Family family = sim::Family::kRX410)
        : model(family), mech(sim::InstallScanMechanics(model)) {
        Write(0x06, 0x40);  // 8 clocks per pixel
        Write(0x0B, 0x00);  // 24 MHz
        Write(0xD0, 10);    // shading streams of the single-sided layout
        Write(0xD1, 13);
        Write(0xD2, 16);
    }

    // Must stay declared before `mech`, whose initialiser installs the mechanics into this model.
    sim::ScannerModel model;
    sim::ScanMechanics& mech;
    // Virtual time in microseconds. Tests may set it directly; the model notices at the next call
    // that advances it.
    std::uint64_t now = 0;

    sim::ChipState& chip() { return model.chip(); }

    // Registers above 0xFF carry bit 8 in the request value and the rest in the data: 0x114 goes
    // out as value 0x183 with first byte 0x14. A failed assertion leaves only this function, and
    // the caller carries on.
    void Write(std::uint16_t reg, std::uint8_t value) {
        model.Advance(now);
        const std::uint8_t d[2] = {static_cast<std::uint8_t>(reg & 0xFF), value};
        ASSERT_TRUE(model.ControlOut(0x04, static_cast<std::uint16_t>(0x83 | (reg & 0x100)), 0, d, 2, now));
    }
    // Most significant byte goes to the lowest register: 300 in three bytes at 0x3D writes 0x00,
    // 0x01, 0x2C.
    void WriteN(std::uint16_t reg, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            Write(static_cast<std::uint16_t>(reg + i), static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i))));
        }
    }
    void SetBit(std::uint16_t reg, int bit, bool on) {
        const std::uint8_t v = chip().Reg(reg);
        Write(reg, static_cast<std::uint8_t>(on ? v | (1u << bit) : v & ~(1u << bit)));
    }
    void FrontEnd(std::uint8_t reg, std::uint16_t value) {
        Write(0x51, reg);
        Write(0x5D, static_cast<std::uint8_t>(value >> 8));
        Write(0x5E, static_cast<std::uint8_t>(value));
    }
    // Stores the words low byte first, straight into chip memory, so an upload takes no virtual
    // time.
    void Upload(std::uint32_t address, const std::vector<std::uint16_t>& words) {
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t w : words) {
            bytes.push_back(static_cast<std::uint8_t>(w));
            bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        chip().memory.Write(address, bytes.data(), bytes.size());
    }
    std::uint8_t Status() {
        model.Advance(now);
        return model.ReadRegister(0x101);
    }
    std::uint32_t Words() {
        model.Advance(now);
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | model.ReadRegister(static_cast<std::uint16_t>(0x102 + i));
        return w;
    }
    void Wait(std::uint64_t us) {
        now += us;
        model.Advance(now);
    }
    // Polls the status register every 250 us (a register read's cost) until `done`, at most `maxUs`.
    template <typename Done>
    bool PollUntil(Done done, std::uint64_t maxUs) {
        // The condition is tested before the first wait, so one that already holds costs no time.
        for (std::uint64_t t = 0; t <= maxUs; t += 250) {
            if (done(Status())) return true;
            Wait(250);
        }
        return false;
    }

    // Slope entries accelerating to `pps` through speeds 5, 23, 41, ... as the driver's short speed
    // list does, padded to a multiple of four with the target's entry.
    static std::vector<std::uint16_t> Slope(double pps, int stepType, int multiplier = 1) {
        std::vector<std::uint16_t> t;
        const auto entry = [&](double speed) {
            // Pixel periods per microstep, capped to fit 16 bits. At 5 pulses per second with step
            // type 2 the value would be 300000 and becomes 65535.
            return static_cast<std::uint16_t>(std::min(65535.0, std::trunc(1e6 / speed / kPixelUs / multiplier / stepType)));
        };
        for (double speed = 5; speed < pps; speed += 18) t.push_back(entry(speed));
        // Adds the target entry at least once. For 600 pulses per second, 34 ramp entries and two
        // target entries make 36.
        do t.push_back(entry(pps));
        while (t.size() % 4 != 0);
        return t;
    }

    // A plain move: both slopes to `pps` with step type 2, direction, fast bit, steps, enable, start.
    void Move(bool forward, std::uint32_t steps, bool fast, double pps) {
        Write(0x1C, 0);
        Write(0xA0, 0x09);
        const auto table = Slope(pps, 2);
        Upload(0x1000C000, table);
        WriteN(0xAE, static_cast<std::uint32_t>(table.size()), 2);
        Upload(0x10000000, table);
        WriteN(0xA4, static_cast<std::uint32_t>(table.size()), 2);
        std::uint8_t v = chip().Reg(0x02);
        v = static_cast<std::uint8_t>(forward ? v & ~0x04 : v | 0x04);
        v = static_cast<std::uint8_t>(fast ? v | 0x08 : v & ~0x08);
        Write(0x02, v);
        WriteN(0x3D, steps, 3);
        // Enabling has to come before the start write, because starting a disabled motor does
        // nothing.
        SetBit(0x02, 4, true);
        Write(0x0F, 0xFF);
    }
    void StopMotor() { SetBit(0x02, 4, false); }

    // The register programming of a scan.
    void Program(const ScanPlan& s) {
        // Sensor pixels per output pixel, and below it motor pulses per line. The nominal 67 and
        // 133 dpi use rounder pitches: 67 dpi takes 9 sensor pixels where 600 / 67 would give
        // 8.96.
        const double rx = s.dpi == 67 ? 600 * 0.015f : s.dpi == 133 ? 600 * 0.0075f : 600.0 / s.dpi;
        const double ry = s.dpi == 67 ? 300 * 0.015f : s.dpi == 133 ? 300 * 0.0075f : 300.0 / s.dpi;
        const std::uint32_t a = static_cast<std::uint32_t>(s.averaging);
        const auto end = static_cast<std::uint32_t>(std::trunc(s.pixels * rx + s.startPixel));
        WriteN(0x80, 31, 2);
        // Window edges are counted in averaged pixels from the base of 31. Start 200 with 1000
        // pixels at 300 dpi and averaging 2 gives 131 and 1131, exactly 1000 apart.
        WriteN(0x82, static_cast<std::uint32_t>(s.startPixel) / a + 31, 3);
        WriteN(0x85, end / a + 31, 3);
        WriteN(0x2C, a * static_cast<std::uint32_t>(s.dpi), 2);
        WriteN(0x25, static_cast<std::uint32_t>(s.lines * s.channels), 3);
        const auto lineClocks = static_cast<std::uint32_t>(std::trunc(s.lineTimeMs * 1000 / kPixelUs));
        // Slope entry for the scanning speed at two microsteps per pulse: 1.5 ms at 300 dpi is
        // 4500 pixel periods, so 2250. If it needs more than 16 bits, the time multiplier rises to
        // the next sufficient power of two; 150000 gives 4.
        const auto e = static_cast<std::uint32_t>(std::trunc(lineClocks / ry / 2));
        const std::uint32_t k = (e >> 16) + 1;
        const int tm = k == 1 ? 1 : k == 2 ? 2 : k <= 4 ? 4 : k <= 8 ? 8 : k <= 16 ? 16 : 32;
        Write(0x1C, static_cast<std::uint8_t>(tm == 1 ? 0 : static_cast<int>(std::log2(tm))));
        WriteN(0x7D, lineClocks / static_cast<std::uint32_t>(tm), 3);
        std::uint8_t format = static_cast<std::uint8_t>((s.channels == 3 ? 0 : s.channel + 1) << 4);
        if (s.bits == 1) format |= 0x80;
        if (s.bits == 16) format |= 0x40;
        Write(0x04, format);
        // Pixel periods per motor pulse. Colour triples it, as the paper may advance only one line
        // while three colours are read.
        const double x = std::trunc(lineClocks / ry) * s.channels;
        const double pps = 1e6 / kPixelUs / x;
        const auto table = Slope(pps, 2, tm);
        Write(0xA0, 0x09);
        Upload(0x10000000, table);
        WriteN(0xA4, static_cast<std::uint32_t>(table.size()), 2);
        WriteN(0x3D, static_cast<std::uint32_t>(s.feedSteps), 3);
        // Overwrites the whole register, which also clears the fast bit, so the scan runs on the
        // slope just uploaded.
        Write(0x02, static_cast<std::uint8_t>(0x10 | (s.backward ? 0x04 : 0)));
        // Also clears bit 0, so scanning stays off until Start sets it.
        Write(0x01, static_cast<std::uint8_t>(s.shading ? 0x20 : 0));
        Write(0x05, static_cast<std::uint8_t>(s.gamma ? 0x08 : 0));
        for (std::uint8_t c = 0; c < 3; ++c) {
            FrontEnd(static_cast<std::uint8_t>(0x28 + c), static_cast<std::uint16_t>(s.gain));
            FrontEnd(static_cast<std::uint8_t>(0x20 + c), static_cast<std::uint16_t>(s.offset));
        }
        SetBit(0x03, 4, s.lamp);
        SetBit(0x35, 7, true);
        SetBit(0x32, 7, s.infrared);
    }
    void Start() {
        SetBit(0x01, 0, true);
        Write(0x0F, 0xFF);
    }
    void End() { SetBit(0x01, 0, false); }

    // Waits for and reads `bytes` of image data.
    std::vector<std::uint8_t> Read(std::size_t bytes) {
        std::vector<std::uint8_t> out(bytes);
        const std::uint64_t when = mech.TimeWhenAvailable(chip(), bytes);
        EXPECT_NE(when, std::numeric_limits<std::uint64_t>::max()) << "never that many bytes";
        if (when == std::numeric_limits<std::uint64_t>::max()) return {};
        // Jumps to the moment the data is ready, but never backwards if that has already passed.
        now = std::max(now, when);
        model.Advance(now);
        out.resize(mech.ReadImage(chip(), out.data(), bytes));
        return out;
    }
    // Programs, starts, reads and ends a scan; returns its bytes.
    std::vector<std::uint8_t> Scan(const ScanPlan& s) {
        Program(s);
        Start();
        // The size comes from the record of the scan just started, and the read must precede End,
        // after which the word counter reads 0.
        std::vector<std::uint8_t> data = Read(static_cast<std::size_t>(mech.LastScan().bytesPerLine) * mech.LastScan().lines);
        End();
        return data;
    }
};

// Mean of each column of an 8-bit one-plane image of `width` columns.
inline std::vector<double> ColumnMeans(const std::vector<std::uint8_t>& data, std::size_t width, std::size_t plane = 0,
                                       std::size_t planes = 1);

// Calibrates like the driver: a white pass (lamp on) and a dark pass (lamp off) with `plan`'s format
// from window start 0, references = column means x 256, and the shading streams uploaded with the
// targets 56320 / 56320 / 58880.
inline void CalibrateShading(MechRig& rig, ScanPlan plan) {
    plan.startPixel = 0;
    plan.shading = false;
    plan.gamma = false;
    plan.lamp = true;
    const std::vector<std::uint8_t> white = rig.Scan(plan);
    plan.lamp = false;
    const std::vector<std::uint8_t> dark = rig.Scan(plan);
    const std::size_t n = static_cast<std::size_t>(plan.pixels);
    for (int c = 0; c < 3; ++c) {
        // A gray plan has one plane, which then serves all three streams.
        const std::size_t plane = plan.channels == 3 ? static_cast<std::size_t>(c) : 0;
        const std::vector<double> w = ColumnMeans(white, n, plane, static_cast<std::size_t>(plan.channels));
        const std::vector<double> d = ColumnMeans(dark, n, plane, static_cast<std::size_t>(plan.channels));
        std::vector<std::uint16_t> stream(4, 0xFFFF);
        const std::uint32_t target = c == 2 ? 58880 : 56320;
        for (std::size_t i = 0; i < n; ++i) {
            const auto wv = static_cast<std::uint32_t>(w[i] * 256);
            const auto dv = static_cast<std::uint32_t>(d[i] * 256);
            // Keeps the division below defined where white is no brighter than dark.
            const std::uint32_t diff = wv > dv ? wv - dv : 1;
            stream.push_back(static_cast<std::uint16_t>(dv));
            // Gain in units of 1/16384 that lifts white minus dark to the target: a difference of
            // 51200 (200 levels) and target 56320 give 18022. Differences of a quarter of the
            // target or less hit the cap.
            stream.push_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(0xFFFF, 16384u * target / diff)));
        }
        // The constructor's values place the streams 24576 bytes apart, which leaves room for 6142
        // pixels before one runs into the next.
        rig.Upload(0x10000000 + rig.chip().Reg(static_cast<std::uint16_t>(0xD0 + c)) * 8192u, stream);
    }
}

// Within a line the colour planes follow one another, so plane 1 of a 2400-pixel line starts at
// byte 2400. Needs at least one complete line; a partial last line is ignored.
inline std::vector<double> ColumnMeans(const std::vector<std::uint8_t>& data, std::size_t width, std::size_t plane,
                                       std::size_t planes) {
    std::vector<double> mean(width, 0.0);
    const std::size_t stride = width * planes;
    const std::size_t lines = data.size() / stride;
    for (std::size_t l = 0; l < lines; ++l) {
        for (std::size_t x = 0; x < width; ++x) mean[x] += data[l * stride + plane * width + x];
    }
    for (double& m : mean) m /= static_cast<double>(lines);
    return mean;
}

}  // namespace n40::test
