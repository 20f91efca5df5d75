// The tests' one reader of bitmap and PNG files.
#include "support/image_file.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "support/files.h"

namespace n40::test {
namespace {

// Bounds each side before anything is allocated, so a damaged header cannot ask for an absurd
// buffer.
constexpr int kMaxSide = 30000;

// Returns false so that callers can report and leave in one statement; a null error drops the
// message.
bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Goes from the highest byte down: 2C 01 gives 0x01, then 0x012C = 300. There is no bounds check,
// so the caller must know that the bytes exist.
std::uint32_t Le(const std::vector<std::uint8_t>& f, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | f[at + static_cast<std::size_t>(i)];
    return v;
}

// libpng reports failure by a long jump; nothing here owns resources across it but the read
// structures, which the jump target destroys.
bool DecodePng(std::FILE* file, ImageFile* out, std::string* error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return Fail(error, "libpng: no read structure");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Fail(error, "libpng: no info structure");
    }
    // setjmp returns 0 at first; an error in a later libpng call lands here with a nonzero value.
    // By then *out may be half filled, which is why ReadPngFile passes a local image.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Fail(error, "not a readable PNG");
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool grey = type == PNG_COLOR_TYPE_GRAY && (depth == 1 || depth == 8 || depth == 16);
    const bool rgb = type == PNG_COLOR_TYPE_RGB && (depth == 8 || depth == 16);
    const auto width = png_get_image_width(png, info);
    const auto height = png_get_image_height(png, info);
    // Interlaced files are refused because the rows are read below in a single pass.
    if ((!grey && !rgb) || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || width == 0 ||
        height == 0 || width > kMaxSide || height > kMaxSide) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Fail(error, "unsupported PNG (grey 1, 8 or 16 bits or RGB 8 or 16 bits expected)");
    }
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->channels = rgb ? 3 : 1;
    out->bitDepth = depth;
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // Without a density in metres both values stay 0, and Dpi() then gives 0.
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
        out->pixelsPerMetreX = x;
        out->pixelsPerMetreY = y;
    }
    // PNG greys stand for themselves, so the table is the identity, except that a one-bit 1 must
    // show as white.
    for (int i = 0; i < 256; ++i) out->grey[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    if (depth == 1) out->grey[1] = 255;
    out->rowBytes = png_get_rowbytes(png, info);
    out->rows.assign(out->rowBytes * height, 0);
    for (png_uint_32 r = 0; r < height; ++r) png_read_row(png, out->rows.data() + out->rowBytes * r, nullptr);
    // Reads what follows the last row, so an error libpng raises there still fails the decode.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

int ImageFile::At(int x, int y, int c) const {
    const std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
    const auto ux = static_cast<std::size_t>(x);
    // Must come first: the branches below index single bytes and would misread two-byte samples.
    if (bitDepth == 16) return Sample16(x, y, c) >> 8;
    if (channels == 3) return row[3 * ux + static_cast<std::size_t>(c)];
    if (bitDepth == 8) return grey[row[ux]];
    // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
    return grey[(row[ux / 8] >> (7 - ux % 8)) & 1u];
}

// Only meaningful when bitDepth is 16. One-channel images ignore c.
int ImageFile::Sample16(int x, int y, int c) const {
    const std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
    const std::size_t at = 2 * (static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                                static_cast<std::size_t>(channels == 3 ? c : 0));
    return row[at] << 8 | row[at + 1];
}

// Rounding matters: 11811 pixels per metre is 299.9994 dpi, which truncation would turn into 299.
int ImageFile::Dpi() const { return static_cast<int>(std::lround(pixelsPerMetreX * 0.0254)); }

bool ReadBitmapFile(const std::filesystem::path& path, ImageFile* out, std::string* error) {
    *out = ImageFile{};
    const std::vector<std::uint8_t> f = ReadFileBytes(path);
    // The size test comes first, as the fixed header reads up to byte 53 rely on it.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || Le(f, 14, 4) != 40) return Fail(error, "not a bitmap");
    const auto w = static_cast<std::int32_t>(Le(f, 18, 4));
    const auto h = static_cast<std::int32_t>(Le(f, 22, 4));
    const int bits = static_cast<int>(Le(f, 28, 2));
    // A negative height is legal and means rows stored from the top. Its lower bound also keeps
    // std::abs below from overflowing.
    if (Le(f, 30, 4) != 0 || w <= 0 || h == 0 || w > kMaxSide || h > kMaxSide || h < -kMaxSide ||
        (bits != 1 && bits != 8 && bits != 24)) {
        return Fail(error, "unsupported bitmap (uncompressed 1, 8 or 24 bits expected)");
    }
    ImageFile image;
    image.width = w;
    image.height = std::abs(h);
    image.channels = bits == 24 ? 3 : 1;
    image.bitDepth = bits == 24 ? 8 : bits;
    image.pixelsPerMetreX = Le(f, 38, 4);
    image.pixelsPerMetreY = Le(f, 42, 4);
    const bool bottomUp = h > 0;
    const std::size_t offset = Le(f, 10, 4);
    // Stored rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, so (240 + 31) / 32 * 4
    // = 32 bytes for 30 of data.
    const std::size_t stored = (static_cast<std::size_t>(w) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    const std::size_t entries = bits == 24 ? 0 : std::size_t{1} << bits;
    const std::uint32_t used = Le(f, 46, 4);
    // A count of 0 means the full palette, 2 or 256 entries.
    if (bits != 24 && used != 0 && used != entries) return Fail(error, "partial palette");
    // Pixels may not start inside the palette: at one bit the earliest offset is 54 + 8 = 62. The
    // second test keeps every row read below within the file.
    if (offset < 54 + 4 * entries || offset + static_cast<std::size_t>(image.height) * stored > f.size()) {
        return Fail(error, "bitmap shorter than its header says");
    }
    // One byte, the green, stands for the whole entry, so a coloured palette would be read as its
    // green values.
    for (std::size_t i = 0; i < entries; ++i) image.grey[i] = f[54 + 4 * i + 1];  // (B, G, R, 0) entries
    image.rowBytes = (static_cast<std::size_t>(w) * static_cast<std::size_t>(bits) + 7) / 8;
    image.rows.resize(image.rowBytes * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        // In a bottom-up file of 600 rows, image row 0 comes from stored row 599.
        const std::size_t from = static_cast<std::size_t>(bottomUp ? image.height - 1 - y : y);
        const std::uint8_t* src = f.data() + offset + from * stored;
        std::uint8_t* dst = image.rows.data() + static_cast<std::size_t>(y) * image.rowBytes;
        if (bits == 24) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
                // Bitmaps store B, G, R; swapping the outer bytes gives the R, G, B order that
                // At() expects.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else {
            // Copies rowBytes, not stored, which drops the padding; one-bit pixels are already
            // packed top bit first.
            std::copy(src, src + image.rowBytes, dst);
        }
    }
    *out = std::move(image);
    return true;
}

bool ReadPngFile(const std::filesystem::path& path, ImageFile* out, std::string* error) {
    *out = ImageFile{};
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) return Fail(error, "cannot open " + path.string());
    ImageFile image;
    // Decoding into a local leaves *out empty on failure, and the file is closed either way.
    const bool ok = DecodePng(file, &image, error);
    std::fclose(file);
    if (ok) *out = std::move(image);
    return ok;
}

bool ReadImageFile(const std::filesystem::path& path, ImageFile* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    char signature[2] = {};
    in.read(signature, 2);
    // A missing or very short file leaves zeros in the signature and goes to the PNG reader, which
    // reports the error.
    if (signature[0] == 'B' && signature[1] == 'M') return ReadBitmapFile(path, out, error);
    return ReadPngFile(path, out, error);
}

}  // namespace n40::test
