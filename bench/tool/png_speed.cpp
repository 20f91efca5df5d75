// The tool's image writers against their libraries on the same pixels, in one run: a Letter 300-dpi
// colour page of the simulator's test chart with sensor noise (rendered once), encoded by the tool and
// by the library alternately (the order turned round every round), at least 9 rounds a pair; the
// speed ratio (library time / tool time) is taken per round and its median printed, with the middle
// half of the rounds, both file sizes and the goal.
//
//   PNG   the tool (its own deflate stream)  against libpng at level 1 with the Up filter and Z_RLE,
//                                            the fastest setting that keeps libpng's files small; on
//                                            one thread, on all, with Up filters only, with the page
//                                            out of the cache, and against libpng's defaults
//   JPEG  the tool at its quality 85         against libjpeg's defaults at quality 85, written through
//                                            jpeg_stdio_dest (the tool compresses into memory first)
//   TIFF  the tool (deflate level 1)         against libtiff written with TIFFOpen at the same level,
//                                            and at its default deflate level
#include <cstddef>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image_output.h"
#include "png_deflate.h"
#include "png_filters.h"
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

// libpng into a temporary file; `fast`: level 1, the Up filter and run-length matches, else its
// defaults.
std::size_t Libpng(const Image& image, bool fast) {
    std::FILE* out = std::tmpfile();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 0;
    png_init_io(png, out);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (fast) {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_strategy(png, Z_RLE);
    }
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

// libtiff through TIFFOpen with only the fields an RGB page needs, deflate at `level` (0: its
// default), its default strip size and no predictor.
std::size_t Libtiff(const Image& image, int level, const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return 0;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    if (level > 0) TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, level);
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

std::size_t Tool(const Image& image, Format format, unsigned pngThreads = 1,
                 n40::scantool::PngFilters filters = n40::scantool::PngFilters::kAdaptive) {
    std::FILE* out = std::tmpfile();
    n40::scantool::EncodeSettings settings{};
    settings.jpegQuality = kJpegQuality;
    settings.pngThreads = pngThreads;
    settings.pngFilters = filters;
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

// The tool's PNG of the page read back with libpng: true when it holds the page's pixels.
bool PngHoldsThePage(const Image& image) {
    std::FILE* file = std::tmpfile();
    n40::scantool::EncodeSettings settings{};
    auto encoder = n40::scantool::ImageEncoder::Create(Format::kPng, settings);
    std::string reason;
    if (!encoder->AddPage(file, image, &reason)) return false;
    std::rewind(file);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> pixels(image.pixels.size());
    volatile bool same = false;  // set after the last point libpng may jump back from
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_read_info(png, info);
        if (png_get_image_width(png, info) == static_cast<png_uint_32>(image.width) &&
            png_get_image_height(png, info) == static_cast<png_uint_32>(image.height) && png_get_channels(png, info) == 3) {
            for (int y = 0; y < image.height; ++y) png_read_row(png, pixels.data() + y * image.RowBytes(), nullptr);
            png_read_end(png, nullptr);
            same = pixels == image.pixels;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return same;
}

struct Goal {
    double speed = 0;        // the least ratio of speeds; 0 for none
    bool noLarger = false;   // the tool's file no larger than the library's
};

// Runs the tool's writer and the library's alternately, `cold` with the page flushed out of the
// caches before each, and prints the median of the per-round speed ratios.
void Compare(const char* format, const char* library, const std::function<std::size_t()>& tool,
             const std::function<std::size_t()>& reference, Goal goal = {}, const Image* cold = nullptr) {
    constexpr int kRounds = 11;
    std::vector<double> ratios;
    std::size_t toolSize = 0, referenceSize = 0;
    auto timed = [&](const std::function<std::size_t()>& f, std::size_t* size) {
        if (cold) n40bench::EvictFromCaches(cold->pixels.data(), cold->pixels.size());
        const auto t0 = Clock::now();
        *size = f();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (int round = 0; round < kRounds; ++round) {
        double toolTime = 0, referenceTime = 0;
        if (round % 2 == 0) {
            toolTime = timed(tool, &toolSize);
            referenceTime = timed(reference, &referenceSize);
        } else {
            referenceTime = timed(reference, &referenceSize);
            toolTime = timed(tool, &toolSize);
        }
        ratios.push_back(referenceTime / toolTime);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::string verdict;
    if (goal.speed > 0 || goal.noLarger) {
        char text[160];
        const bool met = median >= goal.speed && (!goal.noLarger || toolSize <= referenceSize);
        std::snprintf(text, sizeof text, "; goal: at least %.2fx%s: %s", goal.speed, goal.noLarger ? ", file no larger" : "",
                      met ? "met" : "MISSED");
        verdict = text;
    }
    std::printf("%-5s tool %.2fx the speed of %s (middle half %.2f .. %.2f, %d rounds); sizes %zu (tool) and %zu bytes, "
                "%+.1f %%%s\n",
                format, median, library, ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4], kRounds, toolSize,
                referenceSize, 100.0 * (static_cast<double>(toolSize) / static_cast<double>(referenceSize) - 1),
                verdict.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    using n40::scantool::PngFilters;
    const Image image = NoisyLetterPage();
    const std::string tiffPath = std::string(P_tmpdir) + "/n40-bench-" + std::to_string(std::random_device{}()) + ".tiff";
    const unsigned all = n40::scantool::UsableProcessors();
    std::printf("Letter 300-dpi colour page, %d x %d; %u processors usable; caches: %s\n", image.width, image.height, all,
                n40bench::DescribeCaches().c_str());
    std::printf("the tool's PNG read back with libpng: %s\n", PngHoldsThePage(image) ? "the same pixels" : "DIFFERENT PIXELS");
    const auto fastPng = [&] { return Libpng(image, true); };
    const char* fastName = "libpng level 1 + Up + Z_RLE";
    Compare("PNG", fastName, [&] { return Tool(image, Format::kPng); }, fastPng, Goal{1.5, true});
    Compare("PNG", (std::string(fastName) + ", the page not in the cache").c_str(), [&] { return Tool(image, Format::kPng); },
            fastPng, Goal{1.5, true}, &image);
    // Its strips on every processor this run may use (pinned to one, this is the one-thread figure again).
    Compare("PNG", (std::string(fastName) + ", the tool on " + std::to_string(all) + (all == 1 ? " thread" : " threads")).c_str(),
            [&] { return Tool(image, Format::kPng, 0); }, fastPng);
    Compare("PNG", (std::string(fastName) + ", the tool with Up filters only").c_str(),
            [&] { return Tool(image, Format::kPng, 1, PngFilters::kUp); }, fastPng);
    Compare("PNG", "libpng's defaults", [&] { return Tool(image, Format::kPng); }, [&] { return Libpng(image, false); });
    Compare("JPEG", "libjpeg's defaults (quality 85)", [&] { return Tool(image, Format::kJpeg); },
            [&] { return LibjpegDefault(image); }, Goal{0.9, false});
    Compare("TIFF", "libtiff at deflate level 1", [&] { return Tool(image, Format::kTiff); },
            [&] { return Libtiff(image, 1, tiffPath); }, Goal{0.85, false});
    Compare("TIFF", "libtiff's default deflate", [&] { return Tool(image, Format::kTiff); },
            [&] { return Libtiff(image, 0, tiffPath); });
    return 0;
}
