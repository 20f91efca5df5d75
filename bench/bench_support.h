// What every benchmark here shares: the machine's cache sizes, the plain memory passes that serve as
// baselines, and the interleaved timing of an operation against its baselines.
//
// The machine is shared and noisy, so a benchmark reports a ratio, never a bare time: each
// repetition runs the operation and each baseline back to back on the same buffers (the order turned
// round every repetition, so that none always finds the caches as another left them), and the ratio
// is taken per repetition. The median of those ratios is reported, with the middle half of them as
// its spread.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace n40bench {

// ---------------------------------------------------------------------------------------------
// Cache sizes, in bytes (0 where the machine does not tell).

struct CacheSizes {
    long l1d = 0;
    long l2 = 0;
    long l3 = 0;
};

// A size as the kernel writes it: "32K", "512K", "32768K", "8M" or plain bytes.
inline long ParseCacheSize(const std::string& text) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (...) {
        return 0;
    }
    const char unit = used < text.size() ? text[used] : '\0';
    if (unit == 'K' || unit == 'k') return value * 1024;
    if (unit == 'M' || unit == 'm') return value * 1024 * 1024;
    return value;
}

// The first processor's caches from sysfs (the sizes of one core's caches); sysconf where sysfs has
// nothing (it reports a whole-package L3 on some machines, so it comes second).
inline CacheSizes ReadCacheSizes() {
    CacheSizes sizes;
    for (int index = 0; index < 8; ++index) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream levelFile(dir + "level"), typeFile(dir + "type"), sizeFile(dir + "size");
        int level = 0;
        std::string type, size;
        if (!(levelFile >> level) || !(typeFile >> type) || !(sizeFile >> size)) continue;
        if (type == "Instruction") continue;
        const long bytes = ParseCacheSize(size);
        if (level == 1) sizes.l1d = bytes;
        if (level == 2) sizes.l2 = bytes;
        if (level == 3) sizes.l3 = bytes;
    }
#ifdef _SC_LEVEL1_DCACHE_SIZE
    if (sizes.l1d <= 0) sizes.l1d = std::max(0L, sysconf(_SC_LEVEL1_DCACHE_SIZE));
    if (sizes.l2 <= 0) sizes.l2 = std::max(0L, sysconf(_SC_LEVEL2_CACHE_SIZE));
    if (sizes.l3 <= 0) sizes.l3 = std::max(0L, sysconf(_SC_LEVEL3_CACHE_SIZE));
#endif
    return sizes;
}

inline std::string DescribeCaches() {
    const CacheSizes c = ReadCacheSizes();
    auto kib = [](long bytes) { return bytes > 0 ? std::to_string(bytes / 1024) + " KiB" : std::string("unknown"); };
    return "L1d " + kib(c.l1d) + ", L2 " + kib(c.l2) + ", L3 " + kib(c.l3);
}

// ---------------------------------------------------------------------------------------------
// Baseline passes. They are built for the widest vectors the processor has, as memcpy is, so that
// an operation is never measured against a baseline slower than the machine's plain memory speed.

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define N40_BENCH_WIDEST __attribute__((target_clones("avx2", "default"), noinline))
#else
#define N40_BENCH_WIDEST __attribute__((noinline))
#endif

// 32 bytes at a time: two SSE registers, or one AVX one where the processor has it.
typedef std::uint8_t Chunk __attribute__((vector_size(32)));

// Reads every byte and writes it back changed, in place: the memory traffic of an in-place pass.
N40_BENCH_WIDEST inline void InPlacePass(std::uint8_t* bytes, std::size_t count) {
    const Chunk mask = Chunk{} + 0x5A;
    std::size_t i = 0;
    for (; i + sizeof(Chunk) <= count; i += sizeof(Chunk)) {
        Chunk c;
        std::memcpy(&c, bytes + i, sizeof c);
        c ^= mask;
        std::memcpy(bytes + i, &c, sizeof c);
    }
    for (; i < count; ++i) bytes[i] ^= 0x5A;
    benchmark::ClobberMemory();
}

// Reads every byte once: the memory traffic of an operation that only reads a buffer.
N40_BENCH_WIDEST inline std::uint8_t ReadPass(const std::uint8_t* bytes, std::size_t count) {
    Chunk acc{};
    std::size_t i = 0;
    for (; i + sizeof(Chunk) <= count; i += sizeof(Chunk)) {
        Chunk c;
        std::memcpy(&c, bytes + i, sizeof c);
        acc ^= c;
    }
    std::uint8_t folded = 0;
    for (std::size_t k = 0; k < sizeof(Chunk); ++k) folded ^= acc[k];
    for (; i < count; ++i) folded ^= bytes[i];
    return folded;
}

// Writes back and drops every cache line of [bytes, bytes + count) from every level of cache, so that
// the next pass reads them from memory, as it reads a page that has just come over the bus (a page
// the driver has just produced may still be in the last-level cache; one from the bus is not).
inline void EvictFromCaches(const void* bytes, std::size_t count) {
#if defined(__x86_64__) || defined(__i386__)
    const char* p = static_cast<const char*>(bytes);
    for (std::size_t i = 0; i < count; i += 64) __builtin_ia32_clflush(p + i);
    if (count > 0) __builtin_ia32_clflush(p + count - 1);
    __builtin_ia32_mfence();
#else
    // Elsewhere: stream twice the last-level cache through it.
    static std::vector<std::uint8_t> sweep;
    const long l3 = ReadCacheSizes().l3;
    sweep.resize(static_cast<std::size_t>(l3 > 0 ? 2 * l3 : 64L << 20));
    InPlacePass(sweep.data(), sweep.size());
    (void)bytes;
    (void)count;
#endif
}

// ---------------------------------------------------------------------------------------------
// Interleaved timing.

struct Baseline {
    std::string unit;  // what one baseline run is, in the plural: "in-place passes", "copies"
    std::function<void()> run;
    double target = 0;  // the most baseline runs the operation may take; 0 for none
};

struct Ratio {
    std::string benchmark;
    std::string unit;
    double target = 0;
    double median = 0;
    double low = 0;   // first quartile of the per-repetition ratios
    double high = 0;  // third quartile
    std::size_t repetitions = 0;
};

// Every benchmark run's ratios; a later run of the same benchmark (the measured one after Google
// Benchmark's trial runs) replaces the earlier.
inline std::vector<Ratio>& Ratios() {
    static std::vector<Ratio> ratios;
    return ratios;
}

// Records the ratios of pairs of (operation time, baseline time) as counters and for the summary.
inline void RecordRatio(benchmark::State& state, const std::string& name, const Baseline& baseline,
                        const std::vector<std::pair<double, double>>& pairs, const std::string& counter) {
    std::vector<double> ratios;
    for (const auto& [op, base] : pairs)
        if (base > 0) ratios.push_back(op / base);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    Ratio r;
    r.benchmark = name;
    r.unit = baseline.unit;
    r.target = baseline.target;
    r.median = ratios[ratios.size() / 2];
    r.low = ratios[ratios.size() / 4];
    r.high = ratios[(ratios.size() * 3) / 4];
    r.repetitions = ratios.size();
    state.counters[counter] = r.median;
    auto& all = Ratios();
    const auto same = std::find_if(all.begin(), all.end(), [&](const Ratio& old) {
        return old.benchmark == r.benchmark && old.unit == r.unit;
    });
    if (same != all.end())
        *same = r;
    else
        all.push_back(r);
}

// Runs `op` and every baseline once per repetition, alternating their order, times each with the
// steady clock and reports the operation's time as manual time. The counter of baseline i is
// "x_" followed by its unit's first word ("x_copies", "x_in-place"): how many baseline runs the
// operation takes, as the median over the repetitions. `untimed`, when given, runs before each timed
// run outside its time (a cold-cache variant evicts the data there).
inline void Interleave(benchmark::State& state, const std::string& name, const std::function<void()>& op,
                       const std::vector<Baseline>& baselines, const std::function<void()>& untimed = nullptr) {
    using Clock = std::chrono::steady_clock;
    auto timed = [&untimed](const std::function<void()>& f) {
        if (untimed) untimed();
        const auto t0 = Clock::now();
        f();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    std::vector<std::vector<std::pair<double, double>>> pairs(baselines.size());
    std::vector<double> baseTimes(baselines.size());
    bool opFirst = true;
    for (auto _ : state) {
        double opTime = 0;
        if (opFirst) opTime = timed(op);
        for (std::size_t i = 0; i < baselines.size(); ++i) baseTimes[i] = timed(baselines[i].run);
        if (!opFirst) opTime = timed(op);
        for (std::size_t i = 0; i < baselines.size(); ++i) pairs[i].emplace_back(opTime, baseTimes[i]);
        state.SetIterationTime(opTime);
        opFirst = !opFirst;
    }
    for (std::size_t i = 0; i < baselines.size(); ++i) {
        const std::string& unit = baselines[i].unit;
        RecordRatio(state, name, baselines[i], pairs[i], "x_" + unit.substr(0, unit.find(' ')));
    }
}

// Registers a benchmark timed by Interleave (manual time, so the table shows the operation alone).
inline benchmark::internal::Benchmark* Register(const std::string& name, std::function<void(benchmark::State&)> body) {
    return benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& s) { body(s); })->UseManualTime();
}

// The closing table: every ratio with its spread and target, and the caches it was measured with.
inline void PrintSummary(const char* what) {
    std::printf("\n%s\n", what);
    std::printf("caches: %s\n", DescribeCaches().c_str());
    std::printf("  %-36s %8s  %-15s  %s\n", "benchmark", "median", "middle half", "in");
    for (const Ratio& r : Ratios()) {
        char target[64] = "";
        if (r.target > 0)
            std::snprintf(target, sizeof target, " (target <= %.2f: %s)", r.target, r.median <= r.target ? "met" : "MISSED");
        std::printf("  %-36s %8.2f  %6.2f .. %-6.2f  %s%s\n", r.benchmark.c_str(), r.median, r.low, r.high,
                    r.unit.c_str(), target);
    }
}

// Initialises Google Benchmark, prints the caches, runs what was registered and the summary.
inline int RunAndSummarise(int argc, char** argv, const char* what) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("caches: %s\n", DescribeCaches().c_str());
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary(what);
    benchmark::Shutdown();
    return 0;
}

}  // namespace n40bench
