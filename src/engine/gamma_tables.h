// Gamma and tone tables: the chip's three 256-entry gamma tables from one gamma value and the page
// request's highlight and shadow levels.
#pragma once

#include <array>
#include <cstdint>

#include "chip/chip.h"

namespace n40 {

// Variant 1: exponent gamma - 0.35, never stretched (PageRider, RX640). Variant 2: exponent gamma - 0.4,
// stretched between shadow and highlight (RX410, Norvex40, Business Card). Variant 3: as variant 2 with
// single-precision base and exponent, register 0xBE = 7 (RX720P).
enum class GammaVariant { k1 = 1, k2 = 2, k3 = 3 };

using ToneTable = std::array<std::uint8_t, 256>;
using GammaTable = std::array<std::uint16_t, 256>;

// The value at x of the 4th-degree polynomial through (x0, y0) .. (x4, y4), truncated toward zero and
// capped at 255 (it may be negative). The x values must be distinct.
int InterpolateLevel(int x, int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

// True when highlight and shadow describe a usable stretch: both within 0..255 and with five distinct,
// increasing nodes. Anything else is a malformed request whose stretch is not applied.
bool StretchIsValid(int highlight, int shadow);

// The tone table mapping [shadow, highlight] onto [0, 255]; the identity when the stretch is not valid.
ToneTable BuildToneTable(int highlight, int shadow);

// The gamma table of a variant. `tone` is consulted (variants 2 and 3) when highlight != 255 or
// shadow != 0 and the stretch is valid.
GammaTable ComputeGammaTable(GammaVariant variant, float gamma, int highlight, int shadow, const ToneTable& tone);

// Writes the gamma registers and the three identical tables to chip memory; the result of the last write.
int UploadGammaTables(Chip& chip, GammaVariant variant, const GammaTable& table);

}  // namespace n40
