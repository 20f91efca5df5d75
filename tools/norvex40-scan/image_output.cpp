// Image files of norvex40-scan: PNG through libpng, BMP in the library's own bitmap layout, and the
// temporary-name-then-rename output files.
#include "image_output.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <system_error>

namespace n40::scantool {
namespace fs = std::filesystem;

namespace {

// Pixels per metre for a resolution in dots per inch, truncated as the bitmap header has it.
std::uint32_t PixelsPerMetre(int resolution) {
    return resolution > 0 ? static_cast<std::uint32_t>(1LL * resolution * 10000 / 254) : 0;
}

// The libpng error text of the write in progress, and the jump back out of libpng.
struct PngErrorContext {
    char message[160] = {};
};

void PngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngErrorContext*>(png_get_error_ptr(png));
    if (context) std::snprintf(context->message, sizeof context->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

constexpr int kPngCompressionLevel = 3;

// libpng reports errors by a long jump: nothing between the setjmp and the jump owns resources, and
// no local that changes after the setjmp is read after it.
bool WritePngStream(std::FILE* file, const Image& image, PngErrorContext* context) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context, PngError, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // Scans carry sensor noise, on which zlib's deeper searches cost much time for little gain.
    png_set_compression_level(png, kPngCompressionLevel);
    const int colourType = image.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    const int bitDepth = image.bitsPerPixel == 1 ? 1 : 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), bitDepth,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const std::uint32_t ppm = PixelsPerMetre(image.resolution);
    if (ppm > 0) png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    const std::size_t rowBytes = image.RowBytes();
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * rowBytes);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void PutLE16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLE32(std::uint8_t* at, std::uint32_t value) {
    PutLE16(at, value & 0xFFFF);
    PutLE16(at + 2, value >> 16);
}

constexpr std::size_t kBmpHeaderBytes = 54;

// The two headers and the palette of a bottom-up bitmap with rows of `stride` bytes.
std::vector<std::uint8_t> BmpHeader(const Image& image, std::uint32_t stride) {
    const std::uint32_t paletteEntries = image.bitsPerPixel == 1 ? 2 : image.bitsPerPixel == 8 ? 256 : 0;
    const std::uint32_t offset = static_cast<std::uint32_t>(kBmpHeaderBytes + 4 * paletteEntries);
    std::vector<std::uint8_t> header(offset, 0);
    std::uint8_t* h = header.data();
    h[0] = 'B';
    h[1] = 'M';
    PutLE32(h + 2, static_cast<std::uint32_t>(image.height) * stride + offset);
    PutLE32(h + 10, offset);
    PutLE32(h + 14, 40);
    PutLE32(h + 18, static_cast<std::uint32_t>(image.width));
    PutLE32(h + 22, static_cast<std::uint32_t>(image.height));
    PutLE16(h + 26, 1);
    PutLE16(h + 28, static_cast<std::uint32_t>(image.bitsPerPixel));
    PutLE32(h + 38, PixelsPerMetre(image.resolution));
    PutLE32(h + 42, PixelsPerMetre(image.resolution));
    if (image.bitsPerPixel == 1) {
        PutLE32(h + 46, 2);
        PutLE32(h + 50, 2);
    }
    // Palette entries are blue, green, red, 0: index 0 black, then a ramp up to white.
    for (std::uint32_t i = 0; i < paletteEntries; ++i) {
        const std::uint8_t level = static_cast<std::uint8_t>(paletteEntries == 2 ? i * 255 : i);
        std::uint8_t* entry = h + kBmpHeaderBytes + 4 * i;
        entry[0] = entry[1] = entry[2] = level;
    }
    return header;
}

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string SystemReason() { return std::strerror(errno); }

// Closes the file and reports whether everything written reached it.
bool CloseChecked(std::FILE* file) {
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    return std::fclose(file) == 0 && flushed;
}

}  // namespace

std::size_t PackedRowBytes(int width, int bitsPerPixel) {
    if (width < 1) return 0;
    const auto w = static_cast<std::size_t>(width);
    switch (bitsPerPixel) {
    case 1: return (w + 7) / 8;
    case 8: return w;
    case 24: return 3 * w;
    default: return 0;
    }
}

std::size_t Image::RowBytes() const { return PackedRowBytes(width, bitsPerPixel); }

bool Image::IsValid() const {
    const std::size_t row = RowBytes();
    return row > 0 && height > 0 && pixels.size() / row == static_cast<std::size_t>(height) &&
           pixels.size() % row == 0;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
    if (!image.IsValid()) return Fail(error, "no image to write");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Fail(error, "cannot write " + path + ": " + SystemReason());
    PngErrorContext context;
    const bool written = WritePngStream(file, image, &context);
    if (!CloseChecked(file) || !written) {
        return Fail(error, "cannot write " + path + ": " + (context.message[0] ? context.message : SystemReason()));
    }
    return true;
}

bool WriteBmp(const std::string& path, const Image& image, std::string* error) {
    if (!image.IsValid()) return Fail(error, "no image to write");
    const std::size_t rowBytes = image.RowBytes();
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    const std::size_t paletteBytes = image.bitsPerPixel == 1 ? 8 : image.bitsPerPixel == 8 ? 1024 : 0;
    const std::uint64_t fileSize =
        static_cast<std::uint64_t>(image.height) * stride + kBmpHeaderBytes + paletteBytes;
    if (fileSize > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return Fail(error, "the image is too large for a bitmap file");
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Fail(error, "cannot write " + path + ": " + SystemReason());
    const std::vector<std::uint8_t> header = BmpHeader(image, static_cast<std::uint32_t>(stride));
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::vector<std::uint8_t> row(stride, 0);
    for (int y = image.height - 1; ok && y >= 0; --y) {
        const std::uint8_t* source = image.pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        if (image.bitsPerPixel == 24) {
            for (std::size_t x = 0; x + 2 < rowBytes; x += 3) {
                row[x] = source[x + 2];
                row[x + 1] = source[x + 1];
                row[x + 2] = source[x];
            }
        } else {
            std::memcpy(row.data(), source, rowBytes);
        }
        ok = std::fwrite(row.data(), 1, stride, file) == stride;
    }
    if (!CloseChecked(file) || !ok) return Fail(error, "cannot write " + path + ": " + SystemReason());
    return true;
}

bool WriteImage(const std::string& path, const Image& image, Format format, std::string* error) {
    return format == Format::kPng ? WritePng(path, image, error) : WriteBmp(path, image, error);
}

std::optional<PendingFile> PendingFile::Create(const std::string& target, std::string* error) {
    const fs::path final(target);
    if (final.filename().empty()) {
        Fail(error, "cannot write " + target + ": not a file name");
        return std::nullopt;
    }
    std::error_code ec;
    if (fs::is_directory(final, ec)) {
        Fail(error, "cannot write " + target + ": it is a folder");
        return std::nullopt;
    }
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string suffix(6, 'x');
        for (char& c : suffix) c = kLetters[pick(random)];
        const fs::path temporary = final.parent_path() / ("." + final.filename().string() + "." + suffix + ".tmp");
        // "x": fails when the name exists, so an existing file is never taken over.
        std::FILE* file = std::fopen(temporary.string().c_str(), "wbx");
        if (file) {
            std::fclose(file);
            return PendingFile(target, temporary.string());
        }
        if (errno != EEXIST) break;
    }
    Fail(error, "cannot write " + target + ": " + SystemReason());
    return std::nullopt;
}

PendingFile::PendingFile(std::string target, std::string temporary)
    : target_(std::move(target)), temporary_(std::move(temporary)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), done_(other.done_) {
    other.done_ = true;
}

PendingFile::~PendingFile() {
    if (done_) return;
    std::error_code ec;
    fs::remove(temporary_, ec);
}

bool PendingFile::Commit(std::string* error) {
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) return Fail(error, "cannot write " + target_ + ": " + ec.message());
    done_ = true;
    return true;
}

}  // namespace n40::scantool
