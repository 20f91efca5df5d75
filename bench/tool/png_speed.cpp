// The tool's PNG encoder against libpng's default settings on the same pixels, in one run: a Letter
// 300-dpi colour page of the simulator's test chart with sensor noise (rendered once), encoded by
// both alternately; prints the median time of each, the ratio and both file sizes.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "image_output.h"
#include "sim/mech.h"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t LibpngDefault(const n40::scantool::Image& image) {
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
    const long size = std::ftell(out);
    std::fclose(out);
    return static_cast<std::size_t>(size);
}

std::size_t Tool(const n40::scantool::Image& image) {
    std::FILE* out = std::tmpfile();
    auto encoder = n40::scantool::ImageEncoder::Create(n40::scantool::Format::kPng, {});
    std::string reason;
    encoder->AddPage(out, image, &reason);
    encoder->Finish(out, &reason);
    const long size = std::ftell(out);
    std::fclose(out);
    return static_cast<std::size_t>(size);
}

}  // namespace

int main() {
    constexpr int kDpi = 300;
    const n40::sim::Sheet chart = n40::sim::Sheet::Chart();
    const n40::sim::RgbImage ideal =
        n40::sim::RenderSheetRegion(chart, 0, 1.0 / kDpi, static_cast<int>(8.5 * kDpi), 0.5 / kDpi, 1.0 / kDpi, 11 * kDpi);
    n40::scantool::Image image;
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
    std::vector<double> tool, libpng;
    std::size_t toolSize = 0, libpngSize = 0;
    for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        toolSize = Tool(image);
        auto t1 = Clock::now();
        libpngSize = LibpngDefault(image);
        auto t2 = Clock::now();
        tool.push_back(std::chrono::duration<double>(t1 - t0).count());
        libpng.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    std::sort(tool.begin(), tool.end());
    std::sort(libpng.begin(), libpng.end());
    std::printf("Letter 300-dpi colour page, %d x %d\n", image.width, image.height);
    std::printf("libpng defaults: %.3f s, %zu bytes\n", libpng[2], libpngSize);
    std::printf("norvex40-scan:   %.3f s, %zu bytes\n", tool[2], toolSize);
    std::printf("speed ratio %.2fx, size %+.1f %%\n", libpng[2] / tool[2],
                100.0 * (static_cast<double>(toolSize) / libpngSize - 1));
    return 0;
}
