// The tool's image writers against their libraries' usual settings on the same pixels, in one run: a
// Letter 300-dpi colour page of the simulator's test chart with sensor noise (rendered once), encoded
// by the tool and by the library alternately, five rounds each; prints per format the speed ratio
// (library time / tool time, medians) and both file sizes.
//
//   PNG   the tool (libdeflate)          against libpng's defaults
//   JPEG  the tool at its quality 85     against libjpeg's defaults at quality 85, written through
//                                        jpeg_stdio_dest (the tool compresses into memory first)
//   TIFF  the tool (deflate, predictor)  against libtiff written with TIFFOpen: its default deflate
//                                        settings, and no compression (libtiff's default)
#include <cstddef>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_output.h"
#include "sim/mech.h"

namespace {

using Clock = std::chrono::steady_clock;
using n40::scantool::Format;
using n40::scantool::Image;

constexpr int kJpegQuality = 85;

long SizeAndClose(std::FILE* out) {
    std::fflush(out);
    const long size = std::ftell(out);
    std::fclose(out);
    return size;
}

std::size_t LibpngDefault(const Image& image) {
    std::FILE* out = std::tmpfile();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 0;
    png_init_io(png, out);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) png_write_row(png, image.pixels.data() + y * image.RowBytes());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return static_cast<std::size_t>(SizeAndClose(out));
}

// libjpeg as its example program uses it: defaults, the quality, straight into the file.
std::size_t LibjpegDefault(const Image& image) {
    std::FILE* out = std::tmpfile();
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * image.RowBytes());
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return static_cast<std::size_t>(SizeAndClose(out));
}

// libtiff through TIFFOpen with only the fields an RGB page needs and the given compression (its
// default strip size, and for deflate its default level and no predictor).
std::size_t LibtiffDefault(const Image& image, std::uint16_t compression, const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return 0;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    for (int y = 0; y < image.height; ++y) {
        TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(image.pixels.data() + y * image.RowBytes()),
                          static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return 0;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fclose(in);
    std::remove(path.c_str());
    return static_cast<std::size_t>(size);
}

std::size_t Tool(const Image& image, Format format) {
    std::FILE* out = std::tmpfile();
    n40::scantool::EncodeSettings settings{};
    settings.jpegQuality = kJpegQuality;
    auto encoder = n40::scantool::ImageEncoder::Create(format, settings);
    std::string reason;
    if (!encoder->AddPage(out, image, &reason) || !encoder->Finish(out, &reason)) {
        std::fprintf(stderr, "the tool's encoder failed: %s\n", reason.c_str());
    }
    return static_cast<std::size_t>(SizeAndClose(out));
}

Image NoisyLetterPage() {
    constexpr int kDpi = 300;
    const n40::sim::Sheet chart = n40::sim::Sheet::Chart();
    const n40::sim::RgbImage ideal =
        n40::sim::RenderSheetRegion(chart, 0, 1.0 / kDpi, static_cast<int>(8.5 * kDpi), 0.5 / kDpi, 1.0 / kDpi, 11 * kDpi);
    Image image;
    image.width = static_cast<int>(8.5 * kDpi);
    image.height = 11 * kDpi;
    image.bitsPerPixel = 24;
    image.resolution = kDpi;
    image.pixels.resize(image.RowBytes() * image.height);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);  // the scanner's temporal noise, one level
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float v = ideal.At(x, y, c) * (220.0f / 255.0f) + noise(random);
                image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return image;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the tool's writer and the library's alternately and prints the ratio of the medians.
void Compare(const char* format, const char* library, const std::function<std::size_t()>& tool,
             const std::function<std::size_t()>& reference) {
    constexpr int kRounds = 5;
    std::vector<double> toolTimes, referenceTimes;
    std::size_t toolSize = 0, referenceSize = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        toolSize = tool();
        auto t1 = Clock::now();
        referenceSize = reference();
        auto t2 = Clock::now();
        toolTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
        referenceTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    std::printf("%-5s tool %.2fx the speed of %s; sizes %zu (tool) and %zu bytes, %+.1f %%\n", format,
                Median(referenceTimes) / Median(toolTimes), library, toolSize, referenceSize,
                100.0 * (static_cast<double>(toolSize) / static_cast<double>(referenceSize) - 1));
}

}  // namespace

int main() {
    const Image image = NoisyLetterPage();
    const std::string tiffPath = std::string(P_tmpdir) + "/n40-bench-" + std::to_string(std::random_device{}()) + ".tiff";
    std::printf("Letter 300-dpi colour page, %d x %d\n", image.width, image.height);
    Compare("PNG", "libpng's defaults", [&] { return Tool(image, Format::kPng); }, [&] { return LibpngDefault(image); });
    Compare("JPEG", "libjpeg's defaults (quality 85)", [&] { return Tool(image, Format::kJpeg); },
            [&] { return LibjpegDefault(image); });
    Compare("TIFF", "libtiff's default deflate", [&] { return Tool(image, Format::kTiff); },
            [&] { return LibtiffDefault(image, COMPRESSION_ADOBE_DEFLATE, tiffPath); });
    Compare("TIFF", "libtiff uncompressed", [&] { return Tool(image, Format::kTiff); },
            [&] { return LibtiffDefault(image, COMPRESSION_NONE, tiffPath); });
    return 0;
}
