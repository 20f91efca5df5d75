// Speed of the page transforms on an A4 page at 300 dpi, against a plain copy of the same bytes.
//
// Each iteration times the operation and then a memcpy of the bytes it produced, in the same run
// and on the same buffers. The counter vs_copy is copy time / operation time: 1.0 means the
// operation is as fast as copying its output.
#include "imaging/image_transforms.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kA4Width = 2480;   // 8.27 inches at 300 dpi
constexpr int kA4Height = 3508;  // 11.69 inches at 300 dpi
// Black strips beside the page, as a sheet narrower than the scan window leaves them.
constexpr int kLeftBorder = 70;
constexpr int kRightBorder = 55;

struct Summary {
    std::string name;
    double ratio;
};
std::vector<Summary> g_summary;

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

void RunAgainstCopy(benchmark::State& state, const std::string& name, Op op, int bitsPerPixel) {
    using Clock = std::chrono::steady_clock;
    const int b = bitsPerPixel / 8;
    std::vector<std::uint8_t> image = MakePage(b);
    std::vector<std::uint8_t> out(image.size());
    std::vector<std::uint8_t> copy(image.size());
    double opSeconds = 0;
    double copySeconds = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        int w = kA4Width, h = kA4Height;
        const auto t0 = Clock::now();
        switch (op) {
            case Op::Rotate180: n40::RotateImage180(image.data(), kA4Width, kA4Height, bitsPerPixel); break;
            case Op::MirrorColumns: n40::MirrorColumns(image.data(), kA4Width, kA4Height, bitsPerPixel); break;
            case Op::CutDarkBorders:
                n40::CutDarkBorders(image.data(), kA4Width, kA4Height, bitsPerPixel, out.data(), &w, &h);
                break;
        }
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        const std::size_t outBytes = static_cast<std::size_t>(w) * h * b;
        std::memcpy(copy.data(), image.data(), outBytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double spent = std::chrono::duration<double>(t1 - t0).count();
        opSeconds += spent;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(spent);
        bytes += static_cast<std::int64_t>(outBytes);
        if (op == Op::CutDarkBorders && w != kA4Width - kLeftBorder - kRightBorder + (b == 3 ? 0 : 1)) {
            state.SkipWithError("border not found");
            break;
        }
    }
    state.SetBytesProcessed(bytes);
    const double ratio = opSeconds > 0 ? copySeconds / opSeconds : 0;
    state.counters["vs_copy"] = ratio;
    g_summary.push_back({name, ratio});
}

void Register(const char* name, Op op) {
    for (int bpp : {8, 24}) {
        const std::string full = std::string(name) + (bpp == 8 ? "/gray" : "/colour");
        benchmark::RegisterBenchmark(full.c_str(), [full, op, bpp](benchmark::State& s) { RunAgainstCopy(s, full, op, bpp); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register("RotateImage180", Op::Rotate180);
    Register("MirrorColumns", Op::MirrorColumns);
    Register("CutDarkBorders", Op::CutDarkBorders);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The last run of each benchmark is its measured one.
    std::printf("\ncopy time / operation time (1.0 = as fast as memcpy of the output):\n");
    for (std::size_t i = 0; i < g_summary.size(); ++i) {
        const bool last = i + 1 == g_summary.size() || g_summary[i + 1].name != g_summary[i].name;
        if (last) std::printf("  %-28s %.2f\n", g_summary[i].name.c_str(), g_summary[i].ratio);
    }
    benchmark::Shutdown();
    return 0;
}
