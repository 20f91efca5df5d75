// Image files the simulated scanner can be given as pages: PNG (through libpng) and binary PNM (P5
// gray, P6 colour), decoded into 8-bit RGB. Files are outside input: a header's sizes are checked
// against the feeder and against the data the file really holds before room is made for the image.
#if defined(N40_HAVE_PNG)
#include <png.h>
#endif

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim/mech.h"

namespace n40::sim {
namespace {

// Enough for a 24 x 36 inch page at 300 dpi: what one page may hold in memory, whatever its size in
// inches.
constexpr std::uint64_t kMaxImagePixels = 80'000'000;
// A PNM header (magic, three numbers, comments) longer than this is not a header.
constexpr std::size_t kMaxPnmHeader = 64 * 1024;

bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

std::string Inches(double inches) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", inches);
    return text;
}

// Refuses an image the feeder would not take at `dpi`, or one too large to hold, before anything is
// allocated for it. `width` and `height` come from the file's header.
bool CheckSize(const std::string& path, std::uint64_t width, std::uint64_t height, double dpi, std::string* error) {
    const std::string pixels = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width == 0 || height == 0) return Fail(error, "'" + path + "': the image has no pixels (" + pixels + ")");
    const double w = static_cast<double>(width) / dpi;
    const double h = static_cast<double>(height) / dpi;
    const std::string at = pixels + " at " + std::to_string(static_cast<int>(dpi)) + " dpi";
    if (w > mechgeom::kFeederWidestInch) {
        return Fail(error, "'" + path + "': " + at + " make a sheet " + Inches(w) + " inches wide; the feeder takes " +
                               Inches(mechgeom::kFeederWidestInch) + " at most");
    }
    if (h > mechgeom::kFeederLongestInch) {
        return Fail(error, "'" + path + "': " + at + " make a sheet " + Inches(h) + " inches long; the feeder takes " +
                               Inches(mechgeom::kFeederLongestInch) + " at most");
    }
    if (width * height > kMaxImagePixels) {
        return Fail(error, "'" + path + "': " + pixels + " are more than one page may hold (" +
                               std::to_string(kMaxImagePixels) + " pixels)");
    }
    return true;
}

#if defined(N40_HAVE_PNG)
// libpng reports errors through these: the message is kept and the read jumps back to its setjmp.
struct PngErrorText {
    char text[128];
};

void PngError(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(out->text, sizeof out->text, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Decodes every row of the file into one row buffer and throws it away: true when the image data in
// the file fills the whole image its header declares. Memory stays at one row whatever the header
// says, so a header that promises more than the file holds costs nothing. (No object with a
// destructor lives in this function: libpng leaves it by longjmp.)
bool PngDataFillsImage(const char* path, PngErrorText* why) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::snprintf(why->text, sizeof why->text, "cannot open the file");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, why, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        std::snprintf(why->text, sizeof why->text, "out of memory");
        return false;
    }
    unsigned char* volatile row = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(row);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    row = static_cast<unsigned char*>(std::malloc(png_get_rowbytes(png, info)));
    if (!row) png_error(png, "out of memory");
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
    }
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Walks the chunk headers of a PNG file: false when a chunk claims more bytes than the file holds.
// libpng allocates a chunk's whole length before it reads the chunk, so a header that lies about its
// length would cost that much memory however short the file is.
bool PngChunksFitFile(const std::string& path, std::string* why) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *why = "cannot open the file";
        return false;
    }
    bool fits = std::fseek(file, 0, SEEK_END) == 0;
    const long size = fits ? std::ftell(file) : -1;
    fits = fits && size >= 8 && std::fseek(file, 8, SEEK_SET) == 0;
    long at = 8;
    while (fits && at + 8 <= size) {
        unsigned char header[8];
        if (std::fread(header, 1, sizeof header, file) != sizeof header) break;
        const std::uint64_t length = (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        const std::string type(reinterpret_cast<const char*>(header + 4), 4);
        // data and its 4-byte checksum
        if (length > static_cast<std::uint64_t>(size - at - 8) || size - at - 8 - static_cast<long>(length) < 4) {
            *why = "chunk " + type + " claims " + std::to_string(length) + " bytes, more than the file holds";
            fits = false;
            break;
        }
        if (type == "IEND") break;
        at += 8 + static_cast<long>(length) + 4;
        if (std::fseek(file, at, SEEK_SET) != 0) break;
    }
    std::fclose(file);
    return fits;
}

bool LoadPng(const std::string& path, double dpi, RgbImage* out, std::string* error) {
    std::string chunkFault;
    if (!PngChunksFitFile(path, &chunkFault)) return Fail(error, "'" + path + "': not a readable PNG file (" + chunkFault + ")");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        const std::string why = image.message;
        png_image_free(&image);
        return Fail(error, "'" + path + "': not a readable PNG file (" + why + ")");
    }
    if (!CheckSize(path, image.width, image.height, dpi, error)) {
        png_image_free(&image);
        return false;
    }
    PngErrorText why{};
    if (!PngDataFillsImage(path.c_str(), &why)) {
        png_image_free(&image);
        return Fail(error, "'" + path + "': the image data does not fill the " + std::to_string(image.width) + " x " +
                               std::to_string(image.height) + " pixels its header declares (" + why.text + ")");
    }
    image.format = PNG_FORMAT_RGB;  // alpha is composited over white below (background argument)
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        return Fail(error, "'" + path + "': PNG decoding failed (" + message + ")");
    }
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels = std::move(pixels);
    png_image_free(&image);
    return true;
}

#endif  // N40_HAVE_PNG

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

// `file` is open at its start and holds `size` bytes. The header is read first and the image's size
// checked against the feeder and the bytes the file holds before any room is made for the samples.
bool LoadPnm(const std::string& path, std::ifstream& file, std::uint64_t size, double dpi, RgbImage* out,
             std::string* error) {
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxPnmHeader)));
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (static_cast<std::size_t>(file.gcount()) != head.size()) return Fail(error, "'" + path + "': read error");
    const bool colour = head[1] == '6';
    std::size_t at = 2;
    std::uint64_t width = 0, height = 0, maxval = 0;
    if (!PnmNumber(head, &at, &width) || !PnmNumber(head, &at, &height) || !PnmNumber(head, &at, &maxval) ||
        at >= head.size() || !std::isspace(head[at])) {
        return Fail(error, "'" + path + "': malformed PNM header");
    }
    ++at;  // the single blank before the samples
    if (maxval == 0 || maxval > 65535) return Fail(error, "'" + path + "': PNM maximum value out of range");
    if (!CheckSize(path, width, height, dpi, error)) return false;
    const std::uint64_t channels = colour ? 3 : 1;
    const std::uint64_t sampleBytes = maxval > 255 ? 2 : 1;
    const std::uint64_t rowBytes = width * channels * sampleBytes;
    const std::uint64_t need = rowBytes * height;
    if (size - at < need) {
        return Fail(error, "'" + path + "': PNM file is shorter than its header says (" + std::to_string(size - at) +
                               " of " + std::to_string(need) + " sample bytes)");
    }

    std::vector<std::uint8_t> pixels(width * height * 3);
    std::vector<std::uint8_t> row(rowBytes);
    file.clear();
    file.seekg(static_cast<std::streamoff>(at));
    for (std::uint64_t y = 0; y < height; ++y) {
        file.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(rowBytes));
        if (static_cast<std::uint64_t>(file.gcount()) != rowBytes) return Fail(error, "'" + path + "': read error");
        std::uint8_t* dst = pixels.data() + y * width * 3;
        for (std::uint64_t x = 0; x < width; ++x) {
            for (std::uint64_t c = 0; c < 3; ++c) {
                const std::uint64_t s = (x * channels + (colour ? c : 0)) * sampleBytes;
                const std::uint64_t v = sampleBytes == 2 ? (std::uint64_t{row[s]} << 8) | row[s + 1] : row[s];
                dst[x * 3 + c] = static_cast<std::uint8_t>((std::min(v, maxval) * 255 + maxval / 2) / maxval);
            }
        }
    }
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->pixels = std::move(pixels);
    return true;
}

}  // namespace

double ImageSheetDpi(double dpi) { return dpi >= 10 && dpi <= 4800 ? dpi : 300; }

bool LoadImageFile(const std::string& path, double dpi, RgbImage* out, std::string* error) {
    dpi = ImageSheetDpi(dpi);
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail(error, "'" + path + "': cannot open the image file");
    std::uint8_t magic[8] = {};
    file.read(reinterpret_cast<char*>(magic), sizeof magic);
    const std::streamsize got = file.gcount();
    static constexpr std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 8 && std::equal(magic, magic + 8, kPngMagic)) {
        file.close();
#if defined(N40_HAVE_PNG)
        return LoadPng(path, dpi, out, error);
#else
        return Fail(error, "'" + path + "': PNG pages need libpng, which this build lacks; use a binary PNM (P5/P6)");
#endif
    }
    if (got >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6')) {
        file.clear();  // a file shorter than the 8 bytes asked for has set eof and fail
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        if (size < 0) return Fail(error, "'" + path + "': cannot tell the file's size");
        file.seekg(0);
        return LoadPnm(path, file, static_cast<std::uint64_t>(size), dpi, out, error);
    }
    return Fail(error, "'" + path + "': not a PNG or binary PNM (P5/P6) image");
}

}  // namespace n40::sim
