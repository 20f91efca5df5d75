// A whole A4 colour sheet at 300 dpi, both sides, scanned through the exports from the simulated
// RX720P: the driver's own CPU time as a share of the scanner's modelled device time (what the sheet
// takes the real scanner). The simulator books the CPU time it spends serving requests itself, so the
// driver's share is the process's CPU time minus the simulator's. Target: under 1 %.
//
// Beside it, the driver's time as a multiple of a plain copy of both sides' bytes into the host's two
// block buffers, 64 lines at a time as the host asks for them: the least any driver does with a
// sheet. Sheet and copy alternate (the copy before the sheet on every other sheet), on the same CPU
// clock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "bench_support.h"

#include "norvex40.h"
#include "sim/mech.h"
#include "sim/scanner_model.h"
#include "sim/sim.h"

namespace {

constexpr double kTargetSharePct = 1.0;

double ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double g_sharePct = 0;

void BM_DuplexA4ColourSheet300(benchmark::State& state) {
    n40::sim::Simulator& sim = n40::sim::Simulator::Get();
    sim.MeasureCpuTime(true);
    double driverNs = 0;
    double deviceUs = 0;
    int sheets = 0;
    std::vector<std::pair<double, double>> pairs;  // (driver, copy) CPU time of each sheet
    std::vector<std::uint8_t> sides;                // the copy's source: front rows, then back rows
    std::vector<std::uint8_t> hostFirst, hostSecond;
    const auto copySheet = [&](int width, int height) {
        const std::size_t row = static_cast<std::size_t>(width) * 3;
        const std::size_t side = row * static_cast<std::size_t>(height);
        sides.resize(2 * side, 0x80);
        hostFirst.resize(row * 64);
        hostSecond.resize(row * 64);
        const double copy0 = ProcessCpuNs();
        for (int y = 0; y < height; y += 64) {
            const int n = height - y < 64 ? height - y : 64;
            const std::size_t at = static_cast<std::size_t>(y) * row;
            std::memcpy(hostFirst.data(), sides.data() + at, row * n);
            std::memcpy(hostSecond.data(), sides.data() + side + at, row * n);
            benchmark::DoNotOptimize(hostFirst.data());
            benchmark::DoNotOptimize(hostSecond.data());
            benchmark::ClobberMemory();
        }
        return ProcessCpuNs() - copy0;
    };
    for (auto _ : state) {
        sim.Reset();
        sim.Activate();
        n40::sim::ScannerModel& model = sim.AddScanner(0, n40::sim::Family::kRX720P);
        n40::sim::FindScanMechanics(model)->feeder().Push(
            n40::sim::Sheet::TwoSided(n40::sim::Sheet::Chart(8.27, 11.69), n40::sim::Sheet::Chart(8.27, 11.69)));
        if (IO_HasScanner("RX720P") != 1) {
            state.SkipWithError("no simulated scanner");
            return;
        }
        PageRequest request{};
        request.imageType = 4;
        request.resolution = 300;
        request.gamma = 10;
        request.highlight = 255;
        request.monoChannel = 2;
        request.right = 827;
        request.bottom = 1169;
        int width = 0;
        int height = 0;
        IO_SetDualScan(1);
        IO_StartScan();
        IO_GetPageDimension(&request, &width, &height);
        const bool copyFirst = sheets % 2 == 1;
        const int copyWidth = width;
        const int copyHeight = height;
        const double copyFirstNs = copyFirst ? copySheet(copyWidth, copyHeight) : 0;

        const double cpu0 = ProcessCpuNs();
        const double sim0 = static_cast<double>(sim.CpuTimeNs());
        const double virt0 = static_cast<double>(sim.NowUs());
        if (!IO_StartScanPage(&request, &width, &height)) {
            state.SkipWithError("the sheet did not start");
            return;
        }
        std::vector<std::uint8_t> first(static_cast<std::size_t>(width) * 3 * 64);
        std::vector<std::uint8_t> second(first.size());
        int lines = 0;
        while (lines < height) {
            const int wanted = height - lines < 64 ? height - lines : 64;
            const short got = IO_GetImageBlockDual(first.data(), second.data(), wanted, &request, width, height);
            if (got <= 0) break;
            lines += got;
            benchmark::DoNotOptimize(first.data());
            benchmark::DoNotOptimize(second.data());
        }
        IO_EndScanPage();
        const double driverSheetNs = (ProcessCpuNs() - cpu0) - (static_cast<double>(sim.CpuTimeNs()) - sim0);
        if (lines < height) {
            state.SkipWithError("the sheet ended early");
            return;
        }
        driverNs += driverSheetNs;
        deviceUs += static_cast<double>(sim.NowUs()) - virt0;
        ++sheets;
        pairs.emplace_back(driverSheetNs, copyFirst ? copyFirstNs : copySheet(copyWidth, copyHeight));
        IO_EndScan();
        IO_SetDualScan(0);
        IO_HasScanner(nullptr);
    }
    g_sharePct = 100.0 * (driverNs / 1e3) / deviceUs;
    state.counters["driver_ms_per_sheet"] = driverNs / 1e6 / sheets;
    state.counters["device_s_per_sheet"] = deviceUs / 1e6 / sheets;
    state.counters["driver_share_pct"] = g_sharePct;
    n40bench::RecordRatio(state, "DuplexA4ColourSheet300", {"block copies of both sides", nullptr, 0}, pairs,
                          "x_copies");
}

BENCHMARK(BM_DuplexA4ColourSheet300)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    const int rc = n40bench::RunAndSummarise(argc, argv, "driver CPU time per two-sided sheet in block copies of both sides' bytes:");
    std::printf("driver CPU time / modelled device time: %.3f %% (target < %.1f %%: %s)\n", g_sharePct, kTargetSharePct,
                g_sharePct < kTargetSharePct ? "met" : "MISSED");
    return rc;
}
