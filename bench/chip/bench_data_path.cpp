// Colour line conversion (channel planes to interleaved pixels, in place) against an in-place pass over
// the same bytes, interleaved in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chip/data_path.h"

namespace {

constexpr std::uint32_t kLines = 64;
constexpr std::uint32_t kPixels = 5100;

// The conversion rewrites every line in place (through a one-line scratch that stays in cache), so
// its baseline reads and writes back every byte of the same lines. Target: at least 0.30 of the
// baseline's speed. The cold variant flushes the block out of the caches before every run, as a block
// that has just come over the bus is; the SSSE3 one (for comparison, no target) is the DLL's path.
void BM_ConvertPlanes(benchmark::State& state) {
    const bool sample16 = state.range(0) == 16;
    const bool cold = state.range(1) == 1;
    const auto path = state.range(2) == 1 ? n40::InterleavePath::kSsse3 : n40::InterleavePath::kAuto;
    const std::uint32_t bytesPerLine = kPixels * 3 * (sample16 ? 2 : 1);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytesPerLine) * kLines);
    std::vector<std::uint8_t> scratch(bytesPerLine);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::function<void()> evict = [&] { n40bench::EvictFromCaches(data.data(), data.size()); };
    n40bench::Interleave(
        state,
        std::string("ConvertPlanes/") + (sample16 ? "16-bit" : "8-bit") + (path == n40::InterleavePath::kSsse3 ? "/ssse3" : "") +
            (cold ? "/cold" : ""),
        [&] { n40::ConvertPlanesToPixels(data.data(), kLines, bytesPerLine, sample16, scratch.data(), path); },
        {{"in-place passes", [&] { n40bench::InPlacePass(data.data(), data.size()); },
          path == n40::InterleavePath::kSsse3 ? 0 : 1 / 0.30}},
        cold ? evict : nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_ConvertPlanes)
    ->Args({8, 0, 0})
    ->Args({16, 0, 0})
    ->Args({8, 1, 0})
    ->Args({16, 1, 0})
    ->Args({8, 0, 1})
    ->Args({16, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return n40bench::RunAndSummarise(argc, argv,
                                     "conversion time in in-place passes over the same lines (goal: at least 0.30 of "
                                     "their speed; against cv::merge in bench_peers):");
}
