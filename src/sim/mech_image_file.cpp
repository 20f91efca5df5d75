// Image files the simulated scanner can be given as pages: PNG (through libpng) and binary PNM (P5
// gray, P6 colour), decoded into 8-bit RGB. Files are outside input: sizes are checked before use.
#include <png.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim/mech.h"

namespace n40::sim {
namespace {

// Enough for a 24 x 36 inch page at 300 dpi; larger pages are not what a sheet-fed scanner takes.
constexpr std::uint64_t kMaxImagePixels = 80'000'000;

bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

bool LoadPng(const std::string& path, RgbImage* out, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        const std::string why = image.message;
        png_image_free(&image);
        return Fail(error, "'" + path + "': not a readable PNG file (" + why + ")");
    }
    if (image.width == 0 || image.height == 0 ||
        static_cast<std::uint64_t>(image.width) * image.height > kMaxImagePixels) {
        png_image_free(&image);
        return Fail(error, "'" + path + "': image size out of range");
    }
    image.format = PNG_FORMAT_RGB;  // alpha is composited over white below (background argument)
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        return Fail(error, "'" + path + "': PNG decoding failed (" + why + ")");
    }
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels = std::move(pixels);
    png_image_free(&image);
    return true;
}

// Reads the next header number of a PNM file, skipping blanks and comments.
bool PnmNumber(const std::vector<std::uint8_t>& data, std::size_t* at, std::uint64_t* value) {
    std::size_t i = *at;
    for (;;) {
        while (i < data.size() && std::isspace(data[i])) ++i;
        if (i < data.size() && data[i] == '#') {
            while (i < data.size() && data[i] != '\n') ++i;
            continue;
        }
        break;
    }
    if (i >= data.size() || !std::isdigit(data[i])) return false;
    std::uint64_t v = 0;
    while (i < data.size() && std::isdigit(data[i])) {
        v = v * 10 + static_cast<std::uint64_t>(data[i] - '0');
        if (v > 0xFFFFFFFFull) return false;
        ++i;
    }
    *value = v;
    *at = i;
    return true;
}

bool LoadPnm(const std::string& path, const std::vector<std::uint8_t>& data, RgbImage* out, std::string* error) {
    const bool colour = data[1] == '6';
    std::size_t at = 2;
    std::uint64_t width = 0, height = 0, maxval = 0;
    if (!PnmNumber(data, &at, &width) || !PnmNumber(data, &at, &height) || !PnmNumber(data, &at, &maxval) ||
        at >= data.size() || !std::isspace(data[at])) {
        return Fail(error, "'" + path + "': malformed PNM header");
    }
    ++at;  // the single blank before the samples
    if (width == 0 || height == 0 || width * height > kMaxImagePixels || maxval == 0 || maxval > 65535) {
        return Fail(error, "'" + path + "': PNM size or maximum value out of range");
    }
    const std::uint64_t channels = colour ? 3 : 1;
    const std::uint64_t sampleBytes = maxval > 255 ? 2 : 1;
    const std::uint64_t need = width * height * channels * sampleBytes;
    if (data.size() - at < need) return Fail(error, "'" + path + "': PNM file is shorter than its header says");

    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->pixels.resize(width * height * 3);
    const std::uint8_t* src = data.data() + at;
    for (std::uint64_t p = 0; p < width * height; ++p) {
        for (std::uint64_t c = 0; c < 3; ++c) {
            const std::uint64_t s = (p * channels + (colour ? c : 0)) * sampleBytes;
            const std::uint64_t v = sampleBytes == 2 ? (std::uint64_t{src[s]} << 8) | src[s + 1] : src[s];
            out->pixels[p * 3 + c] = static_cast<std::uint8_t>((std::min(v, maxval) * 255 + maxval / 2) / maxval);
        }
    }
    return true;
}

}  // namespace

bool LoadImageFile(const std::string& path, RgbImage* out, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail(error, "'" + path + "': cannot open the image file");
    std::uint8_t magic[8] = {};
    file.read(reinterpret_cast<char*>(magic), sizeof magic);
    const std::streamsize got = file.gcount();
    if (got >= 8 && png_sig_cmp(magic, 0, 8) == 0) {
        file.close();
        return LoadPng(path, out, error);
    }
    if (got >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6')) {
        file.clear();  // a file shorter than the 8 bytes asked for has set eof and fail
        file.seekg(0);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return LoadPnm(path, data, out, error);
    }
    return Fail(error, "'" + path + "': not a PNG or binary PNM (P5/P6) image");
}

}  // namespace n40::sim
