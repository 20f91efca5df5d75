// Reads a PNG file back with libpng for the tool's tests: header facts, resolution and the raw rows.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace n40::test {

struct PngFile {
    int width = 0;
    int height = 0;
    int colourType = -1;
    int bitDepth = 0;
    std::uint32_t pixelsPerMetreX = 0;
    std::uint32_t pixelsPerMetreY = 0;
    std::vector<std::uint8_t> pixels;  // rows top first, packed as stored (or 8 bits a sample)
    int RowBytes() const { return height ? static_cast<int>(pixels.size()) / height : 0; }
};

namespace detail {
// libpng reports failure by a long jump; nothing here owns resources across it.
inline bool ReadPngStream(std::FILE* file, PngFile* out, bool expand) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out->width = static_cast<int>(png_get_image_width(png, info));
    out->height = static_cast<int>(png_get_image_height(png, info));
    out->colourType = png_get_color_type(png, info);
    out->bitDepth = png_get_bit_depth(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
        out->pixelsPerMetreX = x;
        out->pixelsPerMetreY = y;
    }
    if (expand && out->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    out->pixels.assign(rowBytes * static_cast<std::size_t>(out->height), 0);
    for (int r = 0; r < out->height; ++r) png_read_row(png, out->pixels.data() + rowBytes * r, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
}  // namespace detail

// False when the file is missing or not a readable PNG. With expandToEightBits 1-bit grey becomes
// 0 / 255 per pixel.
inline bool ReadPng(const std::string& path, PngFile* out, bool expandToEightBits = false) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    *out = PngFile{};
    const bool ok = detail::ReadPngStream(file, out, expandToEightBits);
    std::fclose(file);
    return ok;
}

}  // namespace n40::test
