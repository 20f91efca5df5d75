// Block reading of the two-sided families: read lines of both sides from the chip, separate them into
// the front and back buffers (the front mirrored), threshold line art where the family does, and
// double a block scanned at half the requested resolution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norvex40.h"

#include "chip/chip.h"

namespace n40 {

struct DualBlockStyle {
    // The front (first buffer, mirrored) is the side at the even bytes; false: at the odd bytes.
    bool frontAtEven = false;
    // Colour pixels are (plane 3, plane 2, plane 1); false: (plane 1, plane 2, plane 3).
    bool planesReversed = false;
    // Line art is thresholded into packed bits; false: it is delivered as the 8-bit gray it was
    // scanned as.
    bool thresholdLineArt = false;
};

// Reads `lines` rows of `pixels` pixels per side (half of each for a 1200-dpi page, doubled again)
// into `first` (front) and `second` (back), each of which holds lines rows of the host's row bytes
// (pixels, 3 x pixels, or pixels / 8 for thresholded line art). `work` holds `workBytes`, which must
// be lines x (delivered line bytes); `DualBlockWorkBytes` tells how many. Returns the rows delivered;
// -2 (no work memory), -6 (the read failed), 0 for an image type without a two-sided format or sizes
// that do not fit.
std::uint64_t DualBlockWorkBytes(Chip& chip, int lines, const PageRequest& page, int pixels);
std::int16_t ReadDualBlock(Chip& chip, std::uint8_t* first, std::uint8_t* second, int lines, const PageRequest& page, int pixels,
                           const DualBlockStyle& style, std::uint8_t* work, std::size_t workBytes);

// The conversion of ReadDualBlock on lines already read: `work` holds the lines as the chip delivered
// them, `lineBytes` apart, for the same arguments. Returns the rows written, 0 where ReadDualBlock
// would read nothing.
std::int16_t ConvertDualBlock(const std::uint8_t* work, std::size_t lineBytes, int lines, const PageRequest& page,
                              int pixels, const DualBlockStyle& style, std::uint8_t* first, std::uint8_t* second);

}  // namespace n40
