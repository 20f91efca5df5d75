// Colour line conversion (channel planes to interleaved pixels) against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "asic/data_path.h"

namespace {

// Times ConvertPlanesToPixels and a memcpy of equally many bytes as separate benchmarks, at 8 and
// 16 bits per sample. Both fill an identical Block before timing starts. The reporter gathers
// their times as runs complete and divides them at the end, pairing them by the argument in the
// benchmark's name.
constexpr std::uint32_t kLines = 64;
constexpr std::uint32_t kPixels = 5100;

struct Block {
    // Must stay declared before the vectors: members initialise in declaration order, and their
    // sizes derive from it. At 16 bits it is 5100 * 3 * 2 = 30600, so data holds 1958400 bytes.
    std::uint32_t bytesPerLine;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> copy;
    std::vector<std::uint8_t> scratch;

    explicit Block(bool sample16)
        : bytesPerLine(kPixels * 3 * (sample16 ? 2 : 1)),
          data(static_cast<std::size_t>(bytesPerLine) * kLines),
          copy(data.size()),
          scratch(bytesPerLine) {
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
};

void BM_ConvertPlanes(benchmark::State& state) {
    const bool sample16 = state.range(0) == 16;
    Block block(sample16);
    for (auto _ : state) {
        // The block is not refilled between iterations, so each call works on what the previous
        // one left.
        n40::ConvertPlanesToPixels(block.data.data(), kLines, block.bytesPerLine, sample16, block.scratch.data());
        benchmark::DoNotOptimize(block.data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * block.data.size());
}

void BM_CopySameBytes(benchmark::State& state) {
    const bool sample16 = state.range(0) == 16;
    Block block(sample16);
    for (auto _ : state) {
        std::memcpy(block.copy.data(), block.data.data(), block.data.size());
        // Nothing reads the copy, so without these two barriers the compiler could drop the
        // memcpy.
        benchmark::DoNotOptimize(block.copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * block.data.size());
}

BENCHMARK(BM_ConvertPlanes)->Arg(8)->Arg(16);
BENCHMARK(BM_CopySameBytes)->Arg(8)->Arg(16);

// Prints, per sample width, the conversion's throughput as a fraction of the copy's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as means are skipped; with repetitions, the last one's time stays in
            // the map.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const double perIteration = run.GetAdjustedRealTime();
            const std::string name = run.benchmark_name();
            // Both prefixes are 17 characters long, so "BM_ConvertPlanes/16" is stored under "16".
            if (name.rfind("BM_ConvertPlanes/", 0) == 0) convert_[name.substr(17)] = perIteration;
            if (name.rfind("BM_CopySameBytes/", 0) == 0) copy_[name.substr(17)] = perIteration;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [bits, convertTime] : convert_) {
            const auto it = copy_.find(bits);
            // A width whose copy was filtered out or failed gets no ratio.
            if (it == copy_.end() || convertTime <= 0) continue;
            std::printf("ratio %s-bit: conversion runs at %.2f of the copy's speed (target >= 0.30)\n",
                        bits.c_str(), it->second / convertTime);
        }
    }

private:
    std::map<std::string, double> convert_;
    std::map<std::string, double> copy_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
