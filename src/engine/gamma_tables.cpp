// Gamma and tone tables.
#include "chip/chip.h"
#include "engine/gamma_tables.h"

#include <cmath>
#include <limits>

#include "chip/registers.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

// Base levels t_i = i / 255 rounded to nine decimal places, fixed at compile time.
constexpr std::array<double, 256> MakeBaseLevels() {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
        // Adding 0.5 before truncating rounds to the nearest billionth: i = 1 gives 3921569, so t
        // = 0.003921569.
        const long long nanos = static_cast<long long>(static_cast<double>(i) * 1e9 / 255.0 + 0.5);
        t[i] = static_cast<double>(nanos) / 1e9;
    }
    return t;
}
constexpr std::array<double, 256> kBaseLevels = MakeBaseLevels();

// The addresses lie 0x200 = 512 bytes apart, exactly one table of 256 two-byte entries.
constexpr std::uint32_t kGammaTableAddress[3] = {0x1000000, 0x1000200, 0x1000400};

// v as a gamma entry: truncated, and 0xFFFF for anything at or above 0xFFFF or not finite.
std::uint16_t ToEntry(double v) {
    if (!std::isfinite(v) || v >= 65535.0) return 0xFFFF;
    if (v < 0.0) return 0xFFFF;  // a negative integer taken as unsigned 32-bit is above 0xFFFF
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

// Lagrange form: each node contributes its y times a factor that is 1 at that node and 0 at the
// other four, so the sum passes through all five points.
int InterpolateLevel(int x, int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    const float xs[5] = {static_cast<float>(x0), static_cast<float>(x1), static_cast<float>(x2),
                         static_cast<float>(x3), static_cast<float>(x4)};
    const float ys[5] = {static_cast<float>(y0), static_cast<float>(y1), static_cast<float>(y2),
                         static_cast<float>(y3), static_cast<float>(y4)};
    const long double xv = static_cast<float>(x);
    long double sum = 0;
    for (int k = 0; k < 5; ++k) {
        // Numerator and denominator products of small integers are exact; one division per term.
        long double numerator = ys[k];
        long double denominator = 1;
        for (int j = 0; j < 5; ++j) {
            if (j == k) continue;
            numerator *= xv - xs[j];
            // Two equal x nodes would make this product zero and spoil the division;
            // BuildToneTable calls here only after StretchIsValid has ruled that out.
            denominator *= static_cast<long double>(xs[k]) - xs[j];
        }
        sum += numerator / denominator;
    }
    // The polynomial stays within a few hundred levels for nodes inside 0..255.
    const long long value = static_cast<long long>(sum);
    return value > 255 ? 255 : static_cast<int>(value);
}

bool StretchIsValid(int highlight, int shadow) {
    if (highlight < 0 || highlight > 255 || shadow < 0 || shadow > 255) return false;
    const int h = highlight & 0xFF;
    const int s = shadow & 0xFF;
    // The inner nodes are midpoints rounded down: 200 and 40 give m = 120, q1 = 80, q3 = 160.
    // Levels fewer than 4 apart fail, since nodes then coincide: 3 and 0 give m = 1 and q1 = 0,
    // equal to s.
    const int m = (h + s) >> 1;
    const int q1 = (s + m) >> 1;
    const int q3 = (h + m) >> 1;
    return s < q1 && q1 < m && m < q3 && q3 < h;
}

ToneTable BuildToneTable(int highlight, int shadow) {
    ToneTable tone{};
    if (!StretchIsValid(highlight, shadow)) {
        for (int i = 0; i < 256; ++i) tone[i] = static_cast<std::uint8_t>(i);
        return tone;
    }
    const int h = highlight;
    const int s = shadow;
    const int m = (h + s) >> 1;
    const int q1 = (s + m) >> 1;
    const int q3 = (h + m) >> 1;
    for (int i = 0; i < 256; ++i) {
        if (i >= h) {
            tone[i] = 255;
            continue;
        }
        // With shadow 40 and highlight 200, the nodes 40, 80, 120, 160 and 200 map to 0, 63, 127,
        // 191 and 255.
        const int v = InterpolateLevel(i, s, 0, q1, 63, m, 127, q3, 191, h, 255);
        // InterpolateLevel caps only the top; without the test for negatives, the cast would wrap
        // -1 to 255.
        tone[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v);
    }
    return tone;
}

GammaTable ComputeGammaTable(GammaVariant variant, float gamma, int highlight, int shadow, const ToneTable& tone) {
    GammaTable table{};
    // Nothing here checks that tone was built from the same highlight and shadow, so the caller
    // must pass a matching table.
    const bool stretch = variant != GammaVariant::k1 && (highlight != 255 || shadow != 0) &&
                         StretchIsValid(highlight, shadow);
    double exponent = 0;
    switch (variant) {
        case GammaVariant::k1: exponent = static_cast<double>(gamma) - 1.0 + 0.65; break;
        case GammaVariant::k2: exponent = static_cast<double>(gamma) - 1.0 + 0.6; break;
        // The arithmetic stays in single precision until the result is widened; doing it in double
        // could change an entry, since ToEntry truncates.
        case GammaVariant::k3: exponent = static_cast<float>(gamma - 1.0f + 0.6f); break;
    }
    for (int i = 0; i < 256; ++i) {
        const double base = variant == GammaVariant::k3 ? static_cast<double>(static_cast<float>(kBaseLevels[i]))
                                                        : kBaseLevels[i];
        double a = std::pow(base, exponent) * 255.0;
        if (variant == GammaVariant::k1) {
            table[i] = ToEntry((a + 1.0) * 256.0);
            continue;
        }
        if (stretch) {
            // A power value that is not finite has no tone entry; it saturates as without the stretch.
            if (!std::isfinite(a)) {
                table[i] = 0xFFFF;
                continue;
            }
            // Converting a double beyond the range of long long is undefined, so the value is
            // capped first; the mask then keeps the index within the 256 tone entries.
            const double capped = a < 1e18 ? a : 1e18;
            a = tone[static_cast<long long>(capped) & 0xFF];
        }
        // A level of 0 becomes 256, and 255 becomes 65536, which ToEntry saturates to 0xFFFF.
        table[i] = ToEntry((a + 1.0) * 256.0);
    }
    return table;
}

// The first failed write ends the upload with 0 and nothing is rolled back, so the chip may then
// hold the new register values and only some of the tables.
int UploadGammaTables(Chip& chip, GammaVariant variant, const GammaTable& table) {
    if (!chip.WriteRegister16(kRegGammaSetup16[0], 0)) return 0;
    if (!chip.WriteRegister16(kRegGammaSetup16[1], 0)) return 0;
    if (!chip.WriteRegister16(kRegGammaSetup16[2], 0)) return 0;
    if (!chip.WriteRegister(kRegGammaSetup, 0)) return 0;
    if (!chip.WriteRegister(kRegGammaVariant, variant == GammaVariant::k3 ? 7 : 0)) return 0;
    std::uint8_t bytes[512];
    for (int i = 0; i < 256; ++i) {
        // Low byte first, whatever the host's byte order: 0x1234 is sent as 0x34, 0x12.
        bytes[2 * i] = static_cast<std::uint8_t>(table[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(table[i] >> 8);
    }
    int result = 0;
    for (std::uint32_t address : kGammaTableAddress) {
        result = chip.Channel().WriteMemory(address, bytes, sizeof bytes);
        if (!result) return 0;
    }
    return result;
}

}  // namespace n40
