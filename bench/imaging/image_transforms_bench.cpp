// Speed of the page transforms on an A4 page at 300 dpi, against a plain memory pass that moves the
// same bytes the same way, interleaved in the same run.
//
// Rotation and mirroring work in place, so their baseline reads and writes back every byte of the
// page in place. Border removal copies the kept columns of every row into a second buffer, and so
// does its baseline, a memcpy of each kept row part. The ratio is operation time / baseline time:
// 1.0 means as fast as the plain pass. Each also runs with the page flushed out of the caches before
// every run (/cold), as a page that has just come over the bus is. (bench_peers sets them against
// cv::flip, where the goal is to stay at least 1.5 times ahead.)
#include "imaging/image_transforms.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr int kA4Width = 2480;   // 8.27 inches at 300 dpi
constexpr int kA4Height = 3508;  // 11.69 inches at 300 dpi
// Black strips beside the page, as a sheet narrower than the scan window leaves them.
constexpr int kLeftBorder = 70;
constexpr int kRightBorder = 55;

// A page of light paper with dark text-like noise and dark side borders.
std::vector<std::uint8_t> MakePage(int bytesPerPixel) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(kA4Width) * kA4Height * bytesPerPixel);
    std::mt19937 rng(42);
    for (int y = 0; y < kA4Height; ++y) {
        for (int x = 0; x < kA4Width; ++x) {
            const bool border = x < kLeftBorder || x >= kA4Width - kRightBorder;
            const unsigned noise = rng();
            const std::uint8_t v = border ? static_cast<std::uint8_t>(noise % 24)
                                          : static_cast<std::uint8_t>((noise & 0x3F) == 0 ? noise % 64 : 230 + noise % 26);
            for (int k = 0; k < bytesPerPixel; ++k) page[(static_cast<std::size_t>(y) * kA4Width + x) * bytesPerPixel + k] = v;
        }
    }
    return page;
}

enum class Op { Rotate180, MirrorColumns, CutDarkBorders };

void RunAgainstBaseline(benchmark::State& state, const std::string& name, Op op, int bitsPerPixel, bool cold) {
    const int b = bitsPerPixel / 8;
    std::vector<std::uint8_t> image = MakePage(b);
    std::vector<std::uint8_t> out(image.size());
    const std::function<void()> evict = [&] { n40bench::EvictFromCaches(image.data(), image.size()); };
    const std::function<void()> untimed = cold ? evict : nullptr;
    if (op != Op::CutDarkBorders) {
        n40bench::Interleave(
            state, name,
            [&] {
                if (op == Op::Rotate180)
                    n40::RotateImage180(image.data(), kA4Width, kA4Height, bitsPerPixel);
                else
                    n40::MirrorColumns(image.data(), kA4Width, kA4Height, bitsPerPixel);
            },
            {{"in-place passes", [&] { n40bench::InPlacePass(image.data(), image.size()); }, 0}}, untimed);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
        return;
    }
    int w = 0, h = 0;
    n40::CutDarkBorders(image.data(), kA4Width, kA4Height, bitsPerPixel, out.data(), &w, &h);
    if (w != kA4Width - kLeftBorder - kRightBorder + (b == 3 ? 0 : 1) || h != kA4Height) {
        state.SkipWithError("border not found");
        return;
    }
    const std::size_t keptRow = static_cast<std::size_t>(w) * b;
    const std::size_t left = static_cast<std::size_t>(std::min(kLeftBorder, kA4Width - w)) * b;
    const std::size_t rowBytes = static_cast<std::size_t>(kA4Width) * b;
    n40bench::Interleave(
        state, name,
        [&] { n40::CutDarkBorders(image.data(), kA4Width, kA4Height, bitsPerPixel, out.data(), &w, &h); },
        {{"row copies",
          [&] {
              for (int y = 0; y < kA4Height; ++y)
                  std::memcpy(out.data() + y * keptRow, image.data() + y * rowBytes + left, keptRow);
          },
          0}},
        untimed);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * keptRow * kA4Height));
}

void Register(const char* name, Op op) {
    for (int bpp : {8, 24}) {
        for (bool cold : {false, true}) {
            const std::string full = std::string(name) + (bpp == 8 ? "/gray" : "/colour") + (cold ? "/cold" : "");
            n40bench::Register(full, [full, op, bpp, cold](benchmark::State& s) { RunAgainstBaseline(s, full, op, bpp, cold); })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register("RotateImage180", Op::Rotate180);
    Register("MirrorColumns", Op::MirrorColumns);
    Register("CutDarkBorders", Op::CutDarkBorders);
    return n40bench::RunAndSummarise(argc, argv,
                                     "operation time in plain passes over the same bytes (the goal against cv::flip is "
                                     "in bench_peers):");
}
