// Header writer for the uncompressed bitmap files that file scans produce.
#include "imaging/bitmap_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace n40 {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint16_t kBitmapSignature = 0x4D42;  // "BM"
constexpr int kPreSizeMarker = 0x42;

// Two RGBQUAD entries (blue, green, red, 0): index 0 black, index 1 white.
constexpr std::array<std::uint8_t, 8> kLineArtPalette = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00};

constexpr std::array<std::uint8_t, 1024> MakeGreyRamp() {
    std::array<std::uint8_t, 1024> palette{};
    for (std::size_t i = 0; i < 256; ++i) {
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<std::uint8_t>(i);
        palette[4 * i + 3] = 0;
    }
    return palette;
}
// 256 RGBQUAD entries, entry i = (i, i, i, 0).
constexpr std::array<std::uint8_t, 1024> kGreyRampPalette = MakeGreyRamp();

struct DepthFormat {
    std::uint16_t bitCount;
    std::uint32_t pixelOffset;  // file header + information header + palette
    const std::uint8_t* palette;
    std::size_t paletteBytes;
    std::uint32_t coloursUsed;
};

// The bit depth and palette that a page request's image type is stored with.
bool FormatFor(int imageType, DepthFormat& format) {
    switch (imageType) {
        case 2:
            format = {1, 62, kLineArtPalette.data(), kLineArtPalette.size(), 2};
            return true;
        case 1:
        case 64:
            format = {8, 1078, kGreyRampPalette.data(), kGreyRampPalette.size(), 0};
            return true;
        case 4:
            format = {24, 54, nullptr, 0, 0};
            return true;
        default:
            return false;
    }
}

void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

bool WriteAll(std::FILE* file, const std::uint8_t* data, std::size_t n) {
    return n == 0 || std::fwrite(data, 1, n, file) == n;
}

}  // namespace

int WriteBitmapHeader(std::FILE* file, int width, int height, int resolution, int imageType, int rowLength,
                      int preSize) {
    DepthFormat format{};
    if (!FormatFor(imageType, format)) return 0;
    if (file == nullptr || width < 0 || height < 0 || rowLength < 0) return 0;

    // The file size must fit the header's field and the offset type of a seek on every target
    // (32-bit long on Windows), so it is limited to 2^31 - 1.
    const std::int64_t pixelBytes = static_cast<std::int64_t>(height) * rowLength;
    const std::int64_t fileSize = pixelBytes + format.pixelOffset;
    if (fileSize > std::numeric_limits<std::int32_t>::max()) return 0;

    // Dots per inch to dots per metre, truncated: 300 -> 11811, 600 -> 23622.
    const auto pelsPerMeter = static_cast<std::uint32_t>(static_cast<std::int64_t>(resolution) * 10000 / 254);

    std::array<std::uint8_t, kFileHeaderBytes + kInfoHeaderBytes> header{};
    std::uint8_t* fh = header.data();
    Put16(fh + 0, kBitmapSignature);
    Put32(fh + 2, static_cast<std::uint32_t>(fileSize));
    Put16(fh + 6, 0);
    Put16(fh + 8, 0);
    Put32(fh + 10, format.pixelOffset);

    std::uint8_t* ih = header.data() + kFileHeaderBytes;
    Put32(ih + 0, kInfoHeaderBytes);
    Put32(ih + 4, static_cast<std::uint32_t>(width));
    Put32(ih + 8, static_cast<std::uint32_t>(height));  // positive: rows are stored bottom-up
    Put16(ih + 12, 1);                                  // planes
    Put16(ih + 14, format.bitCount);
    Put32(ih + 16, 0);  // uncompressed
    Put32(ih + 20, 0);  // image size: may be 0 when uncompressed
    Put32(ih + 24, pelsPerMeter);
    Put32(ih + 28, pelsPerMeter);
    Put32(ih + 32, format.coloursUsed);
    Put32(ih + 36, format.coloursUsed);

    if (!WriteAll(file, fh, kFileHeaderBytes)) return 0;
    if (!WriteAll(file, ih, kInfoHeaderBytes)) return 0;
    if (!WriteAll(file, format.palette, format.paletteBytes)) return 0;

    if (preSize != 0) {
        // One byte at the last position gives the file its final length at once. With no pixel
        // area that position is the header's own last byte, which must stay as written.
        if (pixelBytes > 0) {
            if (std::fseek(file, static_cast<long>(fileSize - 1), SEEK_SET) != 0) return 0;
            if (std::fputc(kPreSizeMarker, file) == EOF) return 0;
        }
        if (std::fseek(file, 0, SEEK_END) != 0) return 0;
    }
    return 1;
}

}  // namespace n40
