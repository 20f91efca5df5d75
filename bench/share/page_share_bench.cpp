// The driver's CPU time against the scanner's modelled device time, for every family: an A4 colour page
// at 600 dpi (clipped to the family's scan width; the Norvex40 scans both sides, as it only can) and a
// calibration on a white sheet, through the exports from the simulated scanner. The simulator books
// the CPU time it spends serving requests (the chip, the optics that render the lines), so the
// driver's time is the process's CPU time less the simulator's, and less the cost of the simulator's
// own clock reads that fall outside what it books (one read a device-file call, measured here at the
// start): a calibration that makes a quarter of a million requests would otherwise charge the driver
// for a second of clock reads.
//
// The device time follows the simulator's clock: high-speed USB 2.0 (250 us a request, 12.8 us a
// 512-byte packet of data, about 40 MB/s) and the scan's own pace (the programmed line time, the
// motor's steps, the driver's waits). Each row says what bounds the device time: the bus when moving
// the data took more than half of it, else the line time when the lines took more than half (a page),
// else the scanner's moves and waits (the motor's feeds, the lamp's warm-up), in which the driver's
// status polls may keep the bus busy too (the "bus s" column counts every request).
// Goal: the driver under 1 % of the device time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"

#include "norvex40.h"
#include "sim/mech.h"
#include "sim/scanner_model.h"
#include "sim/sim.h"

namespace {

constexpr double kGoalPct = 1.0;

double ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The CPU time one read of the thread's CPU clock costs, as the simulator reads it.
double ClockReadNs() {
    constexpr int kReads = 200000;
    timespec ts{};
    const double t0 = ProcessCpuNs();
    for (int i = 0; i < kReads; ++i) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    benchmark::DoNotOptimize(ts);
    return (ProcessCpuNs() - t0) / kReads;
}
double g_clockReadNs = 0;

struct Family {
    const char* label;
    n40::sim::Family family;
    const char* model;
    bool twoSided;  // scans both sides only
};

constexpr Family kFamilies[] = {
    {"RX410U", n40::sim::Family::kRX410, "RX410U", false},
    {"Business Card", n40::sim::Family::kBusinessCard, "Business Card", false},
    {"RX640", n40::sim::Family::kRX640, "RX640", false},
    {"PageRider e3300", n40::sim::Family::kPageRider, "PageRider e3300", false},
    {"RX720P", n40::sim::Family::kRX720P, "RX720P", false},
    {"Norvex40", n40::sim::Family::kNorvex40, "Norvex40", true},
};

struct Row {
    std::string what;
    double driverMs = 0;
    double deviceS = 0;
    double busS = 0;
    double dataS = 0;  // of busS, bulk data
    double lineS = 0;  // lines x line time of the last scan (a page: the page itself)
    double megabytes = 0;
    double requests = 0;
};
std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

// A simulated scanner of the family at index 0 with `sheet` in its feeder, opened.
bool Open(const Family& f, n40::sim::Sheet sheet) {
    n40::sim::Simulator& sim = n40::sim::Simulator::Get();
    sim.Reset();
    sim.Activate();
    n40::sim::ScannerModel& model = sim.AddScanner(0, f.family);
    n40::sim::FindScanMechanics(model)->feeder().Push(f.twoSided ? n40::sim::Sheet::TwoSided(sheet, sheet) : sheet);
    return IO_HasScanner(f.model) == 1;
}

struct Measure {
    double cpu0, sim0, dev0, bus0, data0, requests0, calls0;
    Measure() {
        n40::sim::Simulator& sim = n40::sim::Simulator::Get();
        requests0 = static_cast<double>(sim.RequestCount());
        calls0 = static_cast<double>(sim.MeasuredCalls());
        cpu0 = ProcessCpuNs();
        sim0 = static_cast<double>(sim.CpuTimeNs());
        dev0 = static_cast<double>(sim.NowUs());
        bus0 = static_cast<double>(sim.BusUs());
        data0 = static_cast<double>(sim.BulkDataUs());
    }
    void Into(Row* row) const {
        n40::sim::Simulator& sim = n40::sim::Simulator::Get();
        const double calls = static_cast<double>(sim.MeasuredCalls()) - calls0;
        row->driverMs +=
            ((ProcessCpuNs() - cpu0) - (static_cast<double>(sim.CpuTimeNs()) - sim0) - calls * g_clockReadNs) / 1e6;
        row->deviceS += (static_cast<double>(sim.NowUs()) - dev0) / 1e6;
        row->busS += (static_cast<double>(sim.BusUs()) - bus0) / 1e6;
        row->dataS += (static_cast<double>(sim.BulkDataUs()) - data0) / 1e6;
        row->requests += static_cast<double>(sim.RequestCount()) - requests0;
    }
};

void AddRow(const Row& total, int runs) {
    Row r = total;
    r.driverMs /= runs;
    r.deviceS /= runs;
    r.busS /= runs;
    r.dataS /= runs;
    r.lineS /= runs;
    r.megabytes /= runs;
    r.requests /= runs;
    Rows().push_back(r);
}

void Page(benchmark::State& state, const Family& f) {
    n40::sim::Simulator::Get().MeasureCpuTime(true);
    Row total;
    total.what = std::string(f.label) + ", A4 colour page at 600 dpi" + (f.twoSided ? ", both sides" : "");
    int runs = 0;
    for (auto _ : state) {
        if (!Open(f, n40::sim::Sheet::Chart(8.27, 11.69))) return state.SkipWithError("no simulated scanner");
        PageRequest request{};
        request.imageType = 4;
        request.resolution = 600;
        request.gamma = 10;
        request.highlight = 255;
        request.monoChannel = 2;
        request.right = 827;
        request.bottom = 1169;
        int width = 0, height = 0;
        if (f.twoSided) IO_SetDualScan(1);
        IO_StartScan();
        IO_GetPageDimension(&request, &width, &height);
        const Measure m;
        if (!IO_StartScanPage(&request, &width, &height)) return state.SkipWithError("the page did not start");
        std::vector<std::uint8_t> front(static_cast<std::size_t>(width) * 3 * 64), back(front.size());
        int lines = 0;
        while (lines < height) {
            const int wanted = height - lines < 64 ? height - lines : 64;
            const short got = f.twoSided ? IO_GetImageBlockDual(front.data(), back.data(), wanted, &request, width, height)
                                         : IO_GetImageBlock(front.data(), wanted, &request, width, height);
            if (got <= 0) break;
            lines += got;
            benchmark::DoNotOptimize(front.data());
        }
        IO_EndScanPage();
        m.Into(&total);
        if (lines < height) return state.SkipWithError("the page ended early");
        n40::sim::ScanMechanics* mech = n40::sim::FindScanMechanics(*n40::sim::Simulator::Get().Scanner(0));
        total.lineS += mech->LastScan().lines * mech->LastScan().lineUs / 1e6;
        total.megabytes += static_cast<double>(width) * 3 * height * (f.twoSided ? 2 : 1) / 1e6;
        ++runs;
        IO_FeedPage();
        IO_EndScan();
        if (f.twoSided) IO_SetDualScan(0);
        IO_HasScanner(nullptr);
    }
    AddRow(total, runs);
}

void Calibration(benchmark::State& state, const Family& f) {
    n40::sim::Simulator::Get().MeasureCpuTime(true);
    Row total;
    total.what = std::string(f.label) + ", calibration";
    int runs = 0;
    for (auto _ : state) {
        if (!Open(f, n40::sim::Sheet::White(8.5, 11.0))) return state.SkipWithError("no simulated scanner");
        const Measure m;
        const int done = IO_CalibrateScanner(0);
        m.Into(&total);
        if (done != 1) return state.SkipWithError("the calibration failed");
        ++runs;
        IO_HasScanner(nullptr);
    }
    AddRow(total, runs);
}

void PrintTable() {
    std::printf("\ndriver CPU time against the modelled device time (goal: under %.1f %%; %.0f ns a clock read taken off "
                "for each device-file call)\n",
                kGoalPct, g_clockReadNs);
    std::printf("  %-48s %6s %9s %9s %8s %8s %8s %8s %8s  %s\n", "scan", "MB", "requests", "driver ms", "device s",
                "share %", "bus s", "data s", "lines s", "bound by");
    for (const Row& r : Rows()) {
        const double share = 100.0 * r.driverMs / 1e3 / r.deviceS;
        const char* bound = r.dataS > 0.5 * r.deviceS   ? "the bus"
                            : r.lineS > 0.5 * r.deviceS ? "the line time"
                                                        : "the scanner's moves and waits";
        char lines[16] = "-";
        if (r.lineS > 0) std::snprintf(lines, sizeof lines, "%.2f", r.lineS);
        char megabytes[16] = "-";
        if (r.megabytes > 0) std::snprintf(megabytes, sizeof megabytes, "%.1f", r.megabytes);
        std::printf("  %-48s %6s %9.0f %9.1f %8.2f %8.3f %8.2f %8.2f %8s  %s; %s\n", r.what.c_str(), megabytes, r.requests,
                    r.driverMs, r.deviceS, share, r.busS, r.dataS, lines, bound, share < kGoalPct ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Calibrations write their reference files into a data folder of this run's own.
    char folder[] = "/tmp/n40-share-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("NORVEX40_APPDATA", folder, 1);
    for (const Family& f : kFamilies) {
        n40bench::Register(std::string("Page600/") + f.label, [&f](benchmark::State& s) { Page(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        n40bench::Register(std::string("Calibration/") + f.label, [&f](benchmark::State& s) { Calibration(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("caches: %s\n", n40bench::DescribeCaches().c_str());
    g_clockReadNs = ClockReadNs();
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
