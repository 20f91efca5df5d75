// Speed of the RX410 block conversion against a plain copy of the bytes it produces.
//
// A 600-dpi colour block of an A4-wide page is read at 300 dpi; the conversion reverses its rows,
// exchanges the outer samples of every pixel and doubles it in both directions. Each iteration times
// the conversion and then a memcpy of the same output bytes, in the same run and on the same
// buffers. The counter vs_copy is copy time / conversion time: 1.0 is as fast as copying the output.
#include "hardware/image_block.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kReadPixels = 2480;  // 8.27 inches at 300 dpi: the 600-dpi request of 4960 pixels, halved

struct Summary {
    std::string name;
    double ratio;
};
std::vector<Summary> g_summary;

void RunAgainstCopy(benchmark::State& state, const std::string& name, int imageType, bool doubled, int outRows) {
    using Clock = std::chrono::steady_clock;
    const std::size_t readLines = static_cast<std::size_t>(doubled ? outRows / 2 : outRows);
    const std::size_t rowBytes = n40::BlockRowBytes(imageType, kReadPixels);
    const std::size_t outBytes = readLines * rowBytes * (doubled ? 4 : 1);
    std::vector<std::uint8_t> read(readLines * rowBytes);
    std::mt19937 rng(7);
    for (auto& b : read) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> out(outBytes);
    std::vector<std::uint8_t> copy(outBytes);

    double convertSeconds = 0;
    double copySeconds = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        n40::ConvertImageBlock(read.data(), rowBytes, readLines, rowBytes, imageType, doubled, out.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(copy.data(), out.data(), outBytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double spent = std::chrono::duration<double>(t1 - t0).count();
        convertSeconds += spent;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(spent);
        bytes += static_cast<std::int64_t>(outBytes);
    }
    state.SetBytesProcessed(bytes);
    const double ratio = convertSeconds > 0 ? copySeconds / convertSeconds : 0;
    state.counters["vs_copy"] = ratio;
    g_summary.push_back({name, ratio});
}

void Register(const char* name, int imageType, bool doubled, int outRows) {
    const std::string full = std::string(name) + "/" + std::to_string(outRows) + "rows";
    const auto run = [=](benchmark::State& s) { RunAgainstCopy(s, full, imageType, doubled, outRows); };
    benchmark::RegisterBenchmark(full.c_str(), run)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // The target case, in blocks of the sizes hosts ask for, then the other conversions for reference.
    for (int rows : {64, 256}) Register("RX410Block/colour600", n40::kImageColour, true, rows);
    Register("RX410Block/colour300", n40::kImageColour, false, 256);
    Register("RX410Block/gray600", n40::kImageGray, true, 256);
    Register("RX410Block/lineart600", n40::kImageLineArt, true, 256);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\ncopy time / conversion time (1.0 = as fast as memcpy of the output; target >= 0.3):\n");
    for (std::size_t i = 0; i < g_summary.size(); ++i) {
        const bool last = i + 1 == g_summary.size() || g_summary[i + 1].name != g_summary[i].name;
        if (last) std::printf("  %-32s %.2f\n", g_summary[i].name.c_str(), g_summary[i].ratio);
    }
    benchmark::Shutdown();
    return 0;
}
