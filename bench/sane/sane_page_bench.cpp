// What the SANE backend adds to a page: an A4 colour page at 300 dpi from the simulated RX410U read
// through sane_start and sane_read (the reader thread, the pipe, the frontend's reads), against the
// same page read by the shared page reader that norvex40-scan uses, into a sink that keeps its rows
// as the tool does. The two alternate sheet by sheet (the order turned round every repetition), on
// the process's CPU clock, which counts the reader thread too; both include the simulator's own time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"

#include "norvex40.h"
#include "page_scan.h"
#include "sane_abi.h"

namespace {

constexpr int kPages = 8;

double ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Keeps the rows, as the tool's image does.
class KeepingSink : public n40::frontend::PageSink {
public:
    bool Begin(const n40::frontend::PageFormat& format) override {
        rowBytes_ = format.rowBytes;
        rows_.clear();
        rows_.reserve(rowBytes_ * 3600);
        return true;
    }
    bool Rows(int, const std::uint8_t* rows, int count) override {
        rows_.insert(rows_.end(), rows, rows + rowBytes_ * static_cast<std::size_t>(count));
        return true;
    }
    std::size_t Size() const { return rows_.size(); }

private:
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> rows_;
};

void BM_A4ColourPage300(benchmark::State& state) {
    SANE_Handle h = nullptr;
    if (sane_init(nullptr, nullptr) != SANE_STATUS_GOOD || sane_open("", &h) != SANE_STATUS_GOOD) {
        state.SkipWithError("no simulated scanner");
        return;
    }
    ModelCapabilities model{};
    for (int i = 0; i < IO_ModelCount(); ++i) {
        IO_ModelCapabilities(i, &model, sizeof model);
        if (std::string(model.name) == "RX410U") break;
    }
    n40::frontend::PageSettings settings;
    settings.width = model.scanWidth;
    settings.height = model.longestSheet;
    std::vector<SANE_Byte> buffer(64 * 1024);
    std::vector<std::uint8_t> kept;
    std::vector<std::pair<double, double>> pairs;
    double added = 0;
    bool saneFirst = true;
    for (auto _ : state) {
        double sane = 0, direct = 0;
        std::size_t saneBytes = 0, directBytes = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const double cpu0 = ProcessCpuNs();
            if ((turn == 0) == saneFirst) {
                if (sane_start(h) != SANE_STATUS_GOOD) {
                    state.SkipWithError("the SANE page did not start");
                    return;
                }
                kept.clear();
                SANE_Int length = 0;
                while (sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length) == SANE_STATUS_GOOD) {
                    kept.insert(kept.end(), buffer.begin(), buffer.begin() + length);  // as a frontend keeps it
                }
                saneBytes = kept.size();
                sane = ProcessCpuNs() - cpu0;
            } else {
                KeepingSink sink;
                n40::frontend::ScanSheet(model, settings, sink, [] { return false; });
                directBytes = sink.Size();
                direct = ProcessCpuNs() - cpu0;
            }
        }
        if (saneBytes == 0 || saneBytes != directBytes) {
            state.SkipWithError("the two pages differ in size");
            return;
        }
        pairs.emplace_back(sane, direct);
        added += sane - direct;
        saneFirst = !saneFirst;
    }
    sane_cancel(h);
    sane_close(h);
    sane_exit();
    state.counters["added_ms_per_page"] = added / 1e6 / static_cast<double>(pairs.size());
    n40bench::RecordRatio(state, "A4ColourPage300", {"pages through the shared page reader", nullptr, 0}, pairs,
                          "x_direct");
}

BENCHMARK(BM_A4ColourPage300)->Unit(benchmark::kMillisecond)->Iterations(kPages);

}  // namespace

int main(int argc, char** argv) {
    // A feeder of A4 charts for both paths, and a data folder of the run's own, before the library
    // reads its settings.
    std::string sheets = "rx410@0;sheets=chart-a4";
    for (int i = 1; i < 2 * kPages; ++i) sheets += ",chart-a4";
    setenv("NORVEX40_SIM", sheets.c_str(), 1);
    char folder[] = "/tmp/n40-bench-sane-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("NORVEX40_APPDATA", folder, 1);
    const int status = n40bench::RunAndSummarise(argc, argv, "CPU time of a page through the SANE backend in pages through the shared page reader:");
    std::filesystem::remove_all(folder);
    return status;
}
