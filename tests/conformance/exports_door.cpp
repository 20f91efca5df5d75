// The exports front door: the library in this process, driven through the page reader that every
// front end shares (tools/common), the simulator set up from the job's setting as a host would find it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "door_support.h"
#include "norvex40.h"
#include "page_scan.h"
#include "sim/sim.h"

namespace n40::conformance {
namespace {

constexpr int kLongestSheet = 10400;  // hundredths of an inch, the tool's default window length
constexpr int kMaxLines = 31200;

int Hundredths(double mm) { return static_cast<int>(std::lround(mm * 100 / 25.4)); }

frontend::Mode ReaderMode(Mode mode) {
    switch (mode) {
    case Mode::kColor: return frontend::Mode::kColor;
    case Mode::kGray: return frontend::Mode::kGray;
    case Mode::kLineart: return frontend::Mode::kLineart;
    case Mode::kInfrared: return frontend::Mode::kInfrared;
    }
    return frontend::Mode::kColor;
}

// Keeps the rows the reader delivers as pages.
class PageCollector final : public frontend::PageSink {
public:
    explicit PageCollector(std::vector<Page>* pages) : pages_(pages) {}

    bool Begin(const frontend::PageFormat& format) override {
        format_ = format;
        pages_->assign(format.duplex ? 2 : 1, Page{});
        for (Page& p : *pages_) {
            p.width = format.width;
            p.channels = format.bitsPerPixel == 24 || format.bitsPerPixel == 48 ? 3 : 1;
            p.bits = format.bitsPerPixel == 1 ? 1 : format.bitsPerPixel == 16 || format.bitsPerPixel == 48 ? 16 : 8;
        }
        return true;
    }
    bool Rows(int side, const std::uint8_t* rows, int count) override {
        Page& p = (*pages_)[static_cast<std::size_t>(side)];
        for (int r = 0; r < count; ++r) {
            const std::uint8_t* row = rows + static_cast<std::size_t>(r) * format_.rowBytes;
            for (int x = 0; x < p.width; ++x) {
                for (int c = 0; c < p.channels; ++c) {
                    const int i = x * p.channels + c;
                    std::uint16_t v = 0;
                    if (p.bits == 1) {
                        v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;  // a set bit is white
                    } else if (p.bits == 16) {
                        v = static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);  // most significant first
                    } else {
                        v = row[i];
                    }
                    p.samples.push_back(v);
                }
            }
            ++p.height;
        }
        return true;
    }

private:
    std::vector<Page>* pages_;
    frontend::PageFormat format_;
};

class ExportsDoor final : public FrontDoor {
public:
    const char* Name() const override { return "exports"; }

    Result Scan(const Job& job) override {
        Result result;
        const std::optional<ModelCapabilities> found = ModelNamed(job.model);
        if (!found) return Fail("the library has no model " + job.model);
        const ModelCapabilities& model = *found;
        setenv("NORVEX40_APPDATA", job.dataFolder.c_str(), 1);
        if (!Start(job, &result.error)) return result;
        if (job.calibrate) {
            if (IO_CalibrateScanner(0) != 1) return Fail("calibration failed");
            // The page is the next sheet: a fresh simulator holds the job's sheets again (the
            // calibration files stay in the data folder, the flash in its file).
            if (!Start(job, &result.error)) return result;
        }
        frontend::PageSettings s;
        s.mode = ReaderMode(job.mode);
        s.resolution = job.resolution;
        s.depth = job.depth;
        s.duplex = job.duplex;
        s.left = Hundredths(job.left);
        s.top = Hundredths(job.top);
        // The tool's defaults and limits: the scan width from the left edge, the longest sheet.
        s.width = job.width > 0 ? std::min(Hundredths(job.width), model.scanWidth - s.left) : model.scanWidth - s.left;
        s.height = job.height > 0 ? Hundredths(job.height)
                                  : std::min({kLongestSheet, 100 * kMaxLines / job.resolution, 32767 - 100 - s.top});
        s.sheetWidth = job.sheetWidth > 0 ? Hundredths(job.sheetWidth) : 0;
        PageCollector sink(&result.pages);
        const frontend::PageOutcome outcome = frontend::ScanSheet(model, s, sink, [] { return false; });
        IO_HasScanner(nullptr);
        if (outcome.result == frontend::PageResult::kNoSheet) return Fail("no sheet in the feeder");
        if (outcome.result != frontend::PageResult::kScanned) return Fail(outcome.error);
        result.ok = true;
        return result;
    }

private:
    static Result Fail(const std::string& why) {
        Result r;
        r.error = why;
        IO_HasScanner(nullptr);
        return r;
    }
    static bool Start(const Job& job, std::string* error) {
        IO_HasScanner(nullptr);
        sim::Simulator& simulator = sim::Simulator::Get();
        if (!simulator.Configure(job.simulator, error)) return false;
        simulator.Activate();
        if (IO_HasScanner(job.model.c_str()) != 1) {
            *error = "no " + job.model + " found";
            return false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<FrontDoor> MakeExportsDoor() { return std::make_unique<ExportsDoor>(); }

}  // namespace n40::conformance
