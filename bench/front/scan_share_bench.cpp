// A whole A4 colour page at 300 dpi scanned through the exports from the simulated RX410U: the
// driver's own CPU time as a share of the scanner's modelled device time (what the page takes the
// real scanner). The simulator books the CPU time it spends serving requests itself, so the driver's
// share is the process's CPU time minus the simulator's.
//
// Beside it, the driver's time as a multiple of a plain copy of the page's bytes into the host's
// block buffer, 64 lines at a time as the host asks for them: the least any driver does with a page.
// Page and copy alternate (the copy before the page on every other page), on the same CPU clock.
#include <benchmark/benchmark.h>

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

double ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void BM_A4ColourPage300(benchmark::State& state) {
    n40::sim::Simulator& sim = n40::sim::Simulator::Get();
    sim.MeasureCpuTime(true);
    double driverNs = 0;
    double deviceUs = 0;
    int pages = 0;
    std::vector<std::pair<double, double>> pairs;  // (driver, copy) CPU time of each page
    std::vector<std::uint8_t> page;                 // the copy's source
    std::vector<std::uint8_t> hostBlock;
    // The page's bytes into the host's block buffer, 64 lines at a time; its CPU time.
    const auto copyPage = [&](int width, int height) {
        const std::size_t pageRow = static_cast<std::size_t>(width) * 3;
        page.resize(pageRow * static_cast<std::size_t>(height), 0x80);
        hostBlock.resize(pageRow * 64);
        const double copy0 = ProcessCpuNs();
        for (int y = 0; y < height; y += 64) {
            const int n = height - y < 64 ? height - y : 64;
            std::memcpy(hostBlock.data(), page.data() + static_cast<std::size_t>(y) * pageRow, pageRow * n);
            benchmark::DoNotOptimize(hostBlock.data());
            benchmark::ClobberMemory();
        }
        return ProcessCpuNs() - copy0;
    };
    for (auto _ : state) {
        sim.Reset();
        sim.Activate();
        n40::sim::ScannerModel& model = sim.AddScanner(0, n40::sim::Family::kRX410);
        n40::sim::FindScanMechanics(model)->feeder().Push(n40::sim::Sheet::Chart(8.27, 11.69));
        if (IO_HasScanner("RX410U") != 1) {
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
        IO_StartScan();
        IO_GetPageDimension(&request, &width, &height);
        const bool copyFirst = pages % 2 == 1;
        const int copyWidth = width;
        const int copyHeight = height;
        const double copyFirstNs = copyFirst ? copyPage(copyWidth, copyHeight) : 0;

        const double cpu0 = ProcessCpuNs();
        const double sim0 = static_cast<double>(sim.CpuTimeNs());
        const double virt0 = static_cast<double>(sim.NowUs());
        if (!IO_StartScanPage(&request, &width, &height)) {
            state.SkipWithError("the page did not start");
            return;
        }
        std::vector<std::uint8_t> block(static_cast<std::size_t>(width) * 3 * 64);
        int lines = 0;
        while (lines < height) {
            const int wanted = height - lines < 64 ? height - lines : 64;
            const short got = IO_GetImageBlock(block.data(), wanted, &request, width, height);
            if (got <= 0) break;
            lines += got;
            benchmark::DoNotOptimize(block.data());
        }
        IO_EndScanPage();
        const double driverPageNs = (ProcessCpuNs() - cpu0) - (static_cast<double>(sim.CpuTimeNs()) - sim0);
        driverNs += driverPageNs;
        deviceUs += static_cast<double>(sim.NowUs()) - virt0;
        ++pages;
        pairs.emplace_back(driverPageNs, copyFirst ? copyFirstNs : copyPage(copyWidth, copyHeight));
        IO_FeedBack();
        IO_EndScan();
        IO_HasScanner(nullptr);
    }
    state.counters["driver_ms_per_page"] = driverNs / 1e6 / pages;
    state.counters["device_s_per_page"] = deviceUs / 1e6 / pages;
    state.counters["driver_share_pct"] = 100.0 * (driverNs / 1e3) / deviceUs;
    n40bench::RecordRatio(state, "A4ColourPage300", {"block copies of the page", nullptr, 0}, pairs, "x_copies");
}

BENCHMARK(BM_A4ColourPage300)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    return n40bench::RunAndSummarise(argc, argv,
                                     "driver CPU time per page in block copies of the page's bytes (the share of the "
                                     "device time, goal under 1 %, is the counter driver_share_pct; bench_share gives "
                                     "every family):");
}
