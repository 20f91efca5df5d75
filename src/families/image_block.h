// Conversion of an image block read from the chip into the order the host receives: rows reversed,
// colour pixels with their first and third byte exchanged and, for a block scanned at half the
// requested resolution, every row and every pixel doubled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace n40 {

// Image types of a page request.
inline constexpr int kImageGray = 1;
inline constexpr int kImageLineArt = 2;
inline constexpr int kImageColour = 4;
inline constexpr int kImageInfrared = 64;  // one channel with the infrared light
inline constexpr int kImageType65 = 65;    // read, but never delivered

// Bytes of one row of `pixels` pixels as the chip delivers it for an image type (line art: whole
// bytes of 8 pixels), or 0 for a type without a row format or a pixel count that gives no bytes.
std::uint64_t BlockRowBytes(int imageType, int pixels);

// Converts `lines` rows read from the chip (`sourceStride` bytes apart, of which the first
// `rowBytes` are used) into `out`: row i of the result is source row lines-1-i; colour rows have
// bytes 0 and 2 of every 3-byte pixel exchanged. With `doubled` every result row is written twice
// and every pixel twice, giving 2 x lines rows of 2 x rowBytes bytes (line art: every bit becomes two
// equal bits, keeping the left-to-right order). `out` holds lines x rowBytes bytes, 4 times that when
// doubled; it must not overlap the source.
void ConvertImageBlock(const std::uint8_t* source, std::size_t sourceStride, std::size_t lines, std::size_t rowBytes,
                       int imageType, bool doubled, std::uint8_t* out);

// The block reads' work buffer of a hardware control, kept between blocks and grown when a block
// needs more.
class WorkBuffer {
public:
    // At least `bytes` bytes; null when they cannot be had (the block read then fails).
    std::uint8_t* Get(std::size_t bytes) {
        if (bytes > size_ || !bytes_) {
            bytes_.reset(new (std::nothrow) std::uint8_t[bytes]);
            size_ = bytes_ ? bytes : 0;
        }
        return bytes_.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace n40
