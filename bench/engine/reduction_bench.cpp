// The calibration reduction over the largest passes, against a plain copy of the same line buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "engine/reduction.h"

namespace {

template <class T>
std::vector<T> MakePass(int columns, int lines, unsigned bits) {
    std::mt19937 random(7);
    std::vector<T> data(static_cast<std::size_t>(columns) * lines);
    const unsigned base = (1u << bits) * 3 / 4;
    std::normal_distribution<double> noise(0.0, (1u << bits) / 200.0);
    for (auto& v : data) v = static_cast<T>(base + static_cast<int>(noise(random)));
    return data;
}

// RX410 at 600 dpi in colour: 3360 pixels x 3 channels x 960 lines of 8-bit samples.
constexpr int kColumns8 = 3360 * 3;
// PageRider at 1200 dpi in colour: 10800 x 3 x 960 of 16-bit samples.
constexpr int kColumns16 = 10800 * 3;
constexpr int kLines = 960;

void BM_Copy8(benchmark::State& state) {
    static const auto pass = MakePass<std::uint8_t>(kColumns8, kLines, 8);
    std::vector<std::uint8_t> copy(pass.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pass.data(), pass.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pass.size()));
}

void BM_Reduce8(benchmark::State& state) {
    static const auto pass = MakePass<std::uint8_t>(kColumns8, kLines, 8);
    std::vector<std::uint16_t> out(kColumns8);
    for (auto _ : state) {
        n40::ReduceColumns(pass.data(), kColumns8, kLines, kColumns8, 0.15, false, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pass.size()));
}

void BM_Copy16(benchmark::State& state) {
    static const auto pass = MakePass<std::uint16_t>(kColumns16, kLines, 16);
    std::vector<std::uint16_t> copy(pass.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pass.data(), pass.size() * 2);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pass.size() * 2));
}

void BM_Reduce16(benchmark::State& state) {
    static const auto pass = MakePass<std::uint16_t>(kColumns16, kLines, 16);
    std::vector<std::uint16_t> out(kColumns16);
    for (auto _ : state) {
        n40::ReduceColumns(pass.data(), kColumns16, kLines, kColumns16, 0.15, false, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pass.size() * 2));
}

BENCHMARK(BM_Copy8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reduce8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reduce16)->Unit(benchmark::kMillisecond);

}  // namespace

// Prints, after the table, each reduction's time as a multiple of the copy of the same buffer.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Reporter : benchmark::ConsoleReporter {
        std::map<std::string, double> times;
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* op, const char* copy) {
        if (reporter.times.count(op) && reporter.times.count(copy) && reporter.times[copy] > 0)
            std::printf("%s: %.2f copies\n", op, reporter.times[op] / reporter.times[copy]);
    };
    ratio("BM_Reduce8", "BM_Copy8");
    ratio("BM_Reduce16", "BM_Copy16");
    return 0;
}
