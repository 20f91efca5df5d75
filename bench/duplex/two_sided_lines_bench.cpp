// Speed of the two-sided line conversion against a plain memory copy of the same bytes, interleaved in
// the same run.
//
// A block of two-sided 600-dpi lines of an A4-wide page (4960 pixels per side, both sides' samples
// alternating per pixel, colour as three planes of such pairs) is taken apart into the front and back
// buffers, the front mirrored, as the RX720P and Norvex40 deliver them. Its baseline copies every
// delivered line's two halves into the same two output rows with memcpy: the same bytes read and
// written, in the same order of lines, with nothing rearranged.
//
// The ratio printed is conversion time / copy time (how many copies the conversion takes); the target
// is at most 3.33, that is a speed of at least 0.30 of the copy's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "families/dual_block.h"
#include "families/image_block.h"
#include "families/norvex40/hardware.h"
#include "families/rx720p/hardware.h"

namespace {

constexpr int kPixels = 4960;  // 8.27 inches at 600 dpi, per side

void RunAgainstCopy(benchmark::State& state, const std::string& name, const n40::DualBlockStyle& style, int imageType,
                    int lines) {
    const std::size_t sideBytes = static_cast<std::size_t>(kPixels) * (imageType == n40::kImageColour ? 3 : 1);
    const std::size_t lineBytes = 2 * sideBytes;
    std::vector<std::uint8_t> work(lineBytes * static_cast<std::size_t>(lines));
    std::mt19937 rng(11);
    for (auto& b : work) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> first(sideBytes * static_cast<std::size_t>(lines));
    std::vector<std::uint8_t> second(first.size());
    PageRequest page{};
    page.imageType = static_cast<std::int16_t>(imageType);
    page.resolution = 600;
    bool converted = true;
    n40bench::Interleave(
        state, name,
        [&] {
            converted &= n40::ConvertDualBlock(work.data(), lineBytes, lines, page, kPixels, style, first.data(),
                                               second.data()) == lines;
        },
        {{"copies",
          [&] {
              for (int i = 0; i < lines; ++i) {
                  const std::uint8_t* line = work.data() + static_cast<std::size_t>(i) * lineBytes;
                  std::memcpy(first.data() + static_cast<std::size_t>(i) * sideBytes, line, sideBytes);
                  std::memcpy(second.data() + static_cast<std::size_t>(i) * sideBytes, line + sideBytes, sideBytes);
              }
          },
          1 / 0.30}});
    if (!converted) state.SkipWithError("the conversion delivered no block");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(work.size()));
}

void Register(const char* family, const n40::DualBlockStyle& style, const char* mode, int imageType, int lines) {
    const std::string full = std::string(family) + "/" + mode + "600/" + std::to_string(lines) + "lines";
    n40bench::Register(full, [=](benchmark::State& s) { RunAgainstCopy(s, full, style, imageType, lines); })
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    for (int lines : {64, 256}) {
        Register("RX720PDual", n40::CHardwareRX720P::kDualStyle, "gray", n40::kImageGray, lines);
        Register("RX720PDual", n40::CHardwareRX720P::kDualStyle, "colour", n40::kImageColour, lines);
        Register("Norvex40Dual", n40::CHardwareNorvex40::kDualStyle, "gray", n40::kImageGray, lines);
        Register("Norvex40Dual", n40::CHardwareNorvex40::kDualStyle, "colour", n40::kImageColour, lines);
    }
    return n40bench::RunAndSummarise(argc, argv,
                                     "two-sided conversion time in copies of the same bytes (target <= 3.33, "
                                     "i.e. at least 0.30 of the copy's speed):");
}
