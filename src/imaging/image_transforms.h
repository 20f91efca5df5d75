// In-memory image transforms: rotation, mirrors, colour order, doubling, dark border removal.
#pragma once

#include <cstdint>

namespace n40 {

// Images are packed: rows follow each other without padding, the first byte is the left end of
// the first row. A row is width / 8 bytes at 1 bit per pixel (leftmost pixel in the most
// significant bit), width bytes at 8 bits and 3 x width bytes at 24 bits.
//
// The bits-per-pixel argument is read as a 16-bit value. A depth other than 1, 8 or 24, a null
// image, a width or height that is not positive, or a size whose byte count does not fit the
// address space leaves the image untouched. None of these functions allocates memory or keeps
// state between calls.

// Turns the image by 180 degrees in place: pixel (x, y) moves to (width-1-x, height-1-y).
void RotateImage180(std::uint8_t* image, int width, int height, int bitsPerPixel);

// Mirrors top to bottom in place: row i changes place with row height-1-i.
void MirrorRows(std::uint8_t* image, int width, int height, int bitsPerPixel);

// Mirrors left to right in place: in every row pixel i changes place with pixel width-1-i.
void MirrorColumns(std::uint8_t* image, int width, int height, int bitsPerPixel);

// Exchanges the first and third byte of each of width 3-byte pixels in each of rows rows.
void SwapRedBlue(std::uint8_t* image, int width, int rows);

// Writes every source pixel as a 2 x 2 block of the destination. The source holds
// ceil(destWidth / 2) pixels per row (1 bit: (destWidth / 8 + 1) / 2 bytes) and
// ceil(destHeight / 2) rows. Blocks are clipped at the destination's right and bottom edge, so an
// odd destination size never writes past the destination. Source and destination must not overlap.
void EnlargeTwice(const std::uint8_t* source, std::uint8_t* destination, int destWidth, int destHeight,
                  int bitsPerPixel);

// Copies the image into destination without its dark left and right borders (8 and 24 bits);
// the height never changes. Images narrower or lower than 144 pixels and other depths are copied
// unchanged with their true size. Destination may be the source itself (the copy runs forwards).
// On input that cannot be copied (null pointers, sizes not positive or too large, a depth without
// a defined size) nothing is copied and *newWidth and *newHeight are set to 0 where not null.
void CutDarkBorders(const std::uint8_t* source, int width, int height, int bitsPerPixel,
                    std::uint8_t* destination, int* newWidth, int* newHeight);

// Replaces count bits of value starting at bit shift: clears them, then ORs in bits << shift
// (bits is not masked to count bits). Returns the 8-bit result.
std::uint8_t SetBits(std::uint8_t value, int shift, int count, unsigned bits);

}  // namespace n40
