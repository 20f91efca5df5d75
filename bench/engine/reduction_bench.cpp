// The calibration reduction over the largest passes, against a copy of the same line buffer and a
// read of it, interleaved in the same run.
//
// The reduction only reads the pass (its output is one value a column), so a read of the pass is the
// same byte movement; its targets are set in copies of the pass (at most 10 for 8-bit samples, 25 for
// 16-bit), which also move every byte once more into a second buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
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

template <class T>
const std::vector<T>& Pass() {
    static const auto pass = sizeof(T) == 1 ? MakePass<T>(kColumns8, kLines, 8) : MakePass<T>(kColumns16, kLines, 16);
    return pass;
}

// `tile` 0: ReduceColumns as the driver calls it; otherwise ReduceColumnsInTiles with that tile width
// (8-bit: histograms only), whose output must not differ. `cold`: the pass is flushed out of the
// caches before every run, as a pass that has just come over the bus is.
template <class T>
void Reduce(benchmark::State& state, int tile, double target, bool cold = false) {
    const std::vector<T>& pass = Pass<T>();
    const int columns = sizeof(T) == 1 ? kColumns8 : kColumns16;
    const std::size_t bytes = pass.size() * sizeof(T);
    std::vector<std::uint16_t> out(columns), expected(columns);
    n40::ReduceColumns(pass.data(), columns, kLines, columns, 0.15, false, expected.data());
    std::vector<std::uint8_t> copy(bytes);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(pass.data());
    std::uint8_t sink = 0;
    const std::string name = std::string(sizeof(T) == 1 ? "Reduce/8-bit" : "Reduce/16-bit") +
                             (tile ? "/tile" + std::to_string(tile) : std::string()) + (cold ? "/cold" : "");
    const std::function<void()> evict = [&] { n40bench::EvictFromCaches(raw, bytes); };
    n40bench::Interleave(
        state, name,
        [&] {
            if (tile)
                n40::ReduceColumnsInTiles(pass.data(), columns, kLines, columns, 0.15, false, tile, out.data());
            else
                n40::ReduceColumns(pass.data(), columns, kLines, columns, 0.15, false, out.data());
            benchmark::DoNotOptimize(out.data());
        },
        {{"copies", [&] { std::memcpy(copy.data(), raw, bytes); }, target},
         {"read passes", [&] { sink ^= n40bench::ReadPass(raw, bytes); }, 0}},
        cold ? evict : nullptr);
    benchmark::DoNotOptimize(sink);
    if (out != expected) state.SkipWithError("the tile width changed the output");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Register() {
    n40bench::Register("BM_Reduce/8-bit", [](benchmark::State& s) { Reduce<std::uint8_t>(s, 0, 10); })
        ->Unit(benchmark::kMillisecond);
    n40bench::Register("BM_Reduce/16-bit", [](benchmark::State& s) { Reduce<std::uint16_t>(s, 0, 25); })
        ->Unit(benchmark::kMillisecond);
    n40bench::Register("BM_Reduce/8-bit/cold", [](benchmark::State& s) { Reduce<std::uint8_t>(s, 0, 10, true); })
        ->Unit(benchmark::kMillisecond);
    n40bench::Register("BM_Reduce/16-bit/cold", [](benchmark::State& s) { Reduce<std::uint16_t>(s, 0, 25, true); })
        ->Unit(benchmark::kMillisecond);
    // The histograms alone (8-bit: the fallback for wide columns) at other tile widths, to show what
    // the counters' share of the level-1 cache costs.
    for (int tile : {8, 32, 64})
        n40bench::Register("BM_Reduce/8-bit/tile" + std::to_string(tile),
                           [tile](benchmark::State& s) { Reduce<std::uint8_t>(s, tile, 0); })
            ->Unit(benchmark::kMillisecond);
    for (int tile : {4, 16, 32})
        n40bench::Register("BM_Reduce/16-bit/tile" + std::to_string(tile),
                           [tile](benchmark::State& s) { Reduce<std::uint16_t>(s, tile, 0); })
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    return n40bench::RunAndSummarise(argc, argv,
                                     "reduction time in copies and in reads of the same pass (goals: 8-bit at most 10 "
                                     "copies, 16-bit at most 25):");
}
