// Allocation failure at every depth of a selection, a calibration and a page scan: each entry point
// gives its failure result (or, where the failure was absorbed, its clean result with the clean
// output), nothing leaks, no slot is left holding an object that no profile owns, and once
// allocation works again the next calls select, calibrate and scan as if nothing had happened.
//
// Each sweep first runs the operation cleanly, counting its allocations (T), then repeats it from a
// fresh driver and simulator with the k-th allocation failing, for k = 0, 1, 2, ... up to a dense
// start and then about a budget of points spread evenly up to T (each step shifted by a rotating
// offset, so that allocations that come in fixed patterns are not always hit at the same place), and
// at T, where it must run clean again. A calibration makes about 100 000 allocations and takes
// seconds under the sanitizers, so its sweep is the sparsest; the budgets keep each test within
// about a minute in the sanitizer build.
// NORVEX40_TEST_ALLOC_STRIDE=s takes every s-th point after the dense start (1: every point).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "alloc/failing_allocator.h"
#include "core/scanner.h"
#include "norvex40.h"
#include "platform/platform.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "support/files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define N40_LEAK_CHECK 1
#endif

namespace n40 {
namespace {

namespace fs = std::filesystem;

// The 16-bit field at byte `offset` of the request, for the fields that carry no name a host sets.
void SetField(PageRequest& r, std::size_t offset, std::int16_t value) {
    static_assert(sizeof(PageRequest) == 86);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&r) + offset, &value, sizeof value);
}

// A page request as a host fills it: every default, then the page's type, resolution and window.
PageRequest HostRequest(std::int16_t imageType, std::int16_t resolution, std::int16_t right, std::int16_t bottom) {
    PageRequest r{};
    r.imageType = imageType;
    r.resolution = resolution;
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    SetField(r, 46, 1);
    SetField(r, 58, 1);
    r.threshold = 128;
    r.monoChannel = 2;
    r.right = right;
    r.bottom = bottom;
    return r;
}

// The page of the scan sweep: gray at 600 dpi, 1.5 x 0.5 inch.
PageRequest PageOfTheSweep() { return HostRequest(1, 600, 150, 50); }
// The page that shows a scanner works after a failure: gray at 300 dpi, 1 x 0.5 inch.
PageRequest CheckPage() { return HostRequest(1, 300, 100, 50); }

// The mean distance of two bitmap files' pixel bytes; negative when their sizes or headers differ.
// A scanner's temporal noise follows its count of scans, so a later scan of the same sheet is close
// to, not equal to, an earlier one.
double MeanDistance(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.size() < 54) return -1;
    std::uint32_t offset = 0;
    std::memcpy(&offset, a.data() + 10, sizeof offset);
    if (offset > a.size() || !std::equal(a.begin(), a.begin() + offset, b.begin())) return -1;
    double sum = 0;
    for (std::size_t i = offset; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
    return a.size() == offset ? 0 : sum / static_cast<double>(a.size() - offset);
}

std::int64_t StrideSetting() {
    const char* text = std::getenv("NORVEX40_TEST_ALLOC_STRIDE");
    if (!text) return 0;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? value : 0;
}

// The allocation numbers to fail: all below `dense`, then about `budget` more spread up to `total`
// (exclusive), each step of `stride` shifted by a rotating offset.
std::vector<std::int64_t> FailurePoints(std::int64_t total, std::int64_t dense, std::int64_t budget) {
    std::vector<std::int64_t> points;
    // NORVEX40_TEST_ALLOC_POINT=k tries that one point (with NORVEX40_TEST_ALLOC_TRACE=k, to see it).
    if (const char* one = std::getenv("NORVEX40_TEST_ALLOC_POINT")) {
        const long long k = std::strtoll(one, nullptr, 10);
        if (k >= 0 && k < total) points.push_back(k);
        return points;
    }
    for (std::int64_t k = 0; k < std::min(total, dense); ++k) points.push_back(k);
    if (total <= dense) return points;
    std::int64_t stride = StrideSetting();
    if (stride == 0) stride = std::max<std::int64_t>(1, (total - dense + budget - 1) / budget);
    for (std::int64_t base = dense, i = 0; base < total; base += stride, ++i) {
        const std::int64_t k = base + (i * 7) % stride;
        if (k < total) points.push_back(k);
    }
    return points;
}

struct SweepFigures {
    std::int64_t total = 0;       // allocations of the clean run
    std::size_t points = 0;       // failure points tried
    std::int64_t stride = 1;      // after the dense part
    int failures = 0;             // runs that gave the failure result
    int absorbed = 0;             // runs that succeeded although an allocation failed
    double seconds = 0;
};

class AllocationFailureTest : public test::DriverFixture {
protected:
    // Failure points of a sweep: every one below `dense`, then about `budget` more.
    struct Plan {
        std::int64_t dense;
        std::int64_t budget;
    };
#ifdef N40_LEAK_CHECK
    static constexpr bool kSanitized = true;
#else
    static constexpr bool kSanitized = false;
#endif

    void SetUp() override {
        DriverFixture::SetUp();
        // Counted, not stored: the hook runs inside the library while the countdown is armed.
        platform::SetNoticeHooks({[this](const char*, const char*) { ++boxes_; }, [](const char*) {}});
    }
    void TearDown() override {
        platform::SetNoticeHooks({});
        DriverFixture::TearDown();
    }

    fs::path Folder() const { return dataFolder_.path() / "vantro" / "scanner" / "RX410U"; }

    // A freshly loaded library and a fresh RX410U with one sheet in its feeder; the data folder is
    // emptied unless `keepReferences`.
    void Fresh(const sim::Sheet& sheet, bool keepReferences) {
        ResetDriver();
        Sim().Reset();
        Sim().Activate();
        mech_ = &sim::InstallScanMechanics(AddScanner(0, sim::Family::kRX410));
        mech_->feeder().Push(sheet);
        if (!keepReferences) {
            std::error_code ignored;
            fs::remove_all(dataFolder_.path() / "vantro", ignored);
        }
    }

    void Load(const sim::Sheet& sheet) {
        mech_->feeder().Clear();
        mech_->feeder().Push(sheet);
    }

    std::map<std::string, std::vector<std::uint8_t>> References() const {
        std::map<std::string, std::vector<std::uint8_t>> files;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(Folder(), error)) {
            files[e.path().filename().string()] = test::ReadFileBytes(e.path());
        }
        return files;
    }

    // A profile owns the collaborators (they go with it): without one there is no front object.
    static void ExpectNoOrphans() {
        if (api::TheLibrary().profile) return;
        EXPECT_EQ(Front(), nullptr);
    }

    // Scans the check page into a file and returns its bytes (empty when the scan failed).
    std::vector<std::uint8_t> ScanCheckPage(const char* name) {
        PageRequest r = CheckPage();
        int w = 0, h = 0;
        const fs::path path = dataFolder_.path() / name;
        fs::remove(path);
        if (IO_ScanImage(&r, path.c_str(), &w, &h) != 1) return {};
        return test::ReadFileBytes(path);
    }

    // Runs `operation` cleanly and counting, then once per failure point. `run` prepares a fresh
    // state and calls the entry point under the countdown, returning its result; `check` judges one
    // run (with its result and whether the failing allocation was reached).
    SweepFigures Sweep(const char* name, Plan plan, const std::function<int(std::int64_t allowed, bool* failed)>& run,
                       const std::function<void(int result, bool failed)>& check) {
        const auto start = std::chrono::steady_clock::now();
        SweepFigures f;
        {
            bool failed = true;
            f.total = -1;
            const int clean = run(-1, &failed);
            EXPECT_FALSE(failed);
            EXPECT_EQ(clean, 1) << name << ": the clean run";
            f.total = lastAllocations_;
        }
        std::vector<std::int64_t> points = FailurePoints(f.total, plan.dense, plan.budget);
        points.push_back(f.total);  // the countdown is not reached: a clean run again
        f.points = points.size();
        const auto dense = static_cast<std::size_t>(plan.dense);
        f.stride = points.size() > dense + 2 ? points[dense + 1] - points[dense] : 1;
        for (std::int64_t k : points) {
            SCOPED_TRACE(std::string(name) + ": allocation " + std::to_string(k) + " of " + std::to_string(f.total) +
                         " fails");
            bool failed = false;
            const int result = run(k, &failed);
            if (k == f.total) { EXPECT_FALSE(failed) << "the clean run allocates the same each time"; }
            if (failed && result != 1) ++f.failures;
            if (failed && result == 1) ++f.absorbed;
            check(result, failed);
            if (::testing::Test::HasFailure()) break;  // one point's story is enough to read
        }
        ResetDriver();
#ifdef N40_LEAK_CHECK
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << name << ": leaks (reported above)";
#endif
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %lld allocations in the clean run; %zu failure points (all below %lld, then every %lld-th); "
                    "%d failure results, %d absorbed; %.1f s\n",
                    name, static_cast<long long>(f.total), f.points, static_cast<long long>(plan.dense),
                    static_cast<long long>(f.stride), f.failures, f.absorbed, f.seconds);
        return f;
    }

    // Calls `call` with the countdown armed to allow `allowed` allocations (-1: count only).
    template <class Call>
    int Countdown(std::int64_t allowed, bool* failed, Call call) {
        test::FailingAllocation countdown(allowed < 0 ? INT64_MAX : allowed);
        const int result = call();
        countdown.Stop();
        *failed = countdown.Failed();
        lastAllocations_ = countdown.Allocations();
        return result;
    }

    sim::ScanMechanics* mech_ = nullptr;
    int boxes_ = 0;
    std::int64_t lastAllocations_ = 0;
};

TEST_F(AllocationFailureTest, SelectionFailsCleanlyAtEveryAllocation) {
    Sweep(
        "IO_HasScanner", Plan{1000, 0},
        [&](std::int64_t allowed, bool* failed) {
            Fresh(sim::Sheet::White(), false);
            return Countdown(allowed, failed, [] { return IO_HasScanner("RX410U"); });
        },
        [&](int result, bool failed) {
            EXPECT_TRUE(result == 0 || result == 1) << result;
            if (!failed) { EXPECT_EQ(result, 1); }
            if (result == 0) { EXPECT_EQ(Front(), nullptr) << "a failed selection leaves no scanner open"; }
            ExpectNoOrphans();
            // Works again at once.
            EXPECT_EQ(IO_HasScanner("RX410U"), 1);
            Load(sim::Sheet::Chart());
            EXPECT_FALSE(ScanCheckPage("check.bmp").empty());
        });
}

TEST_F(AllocationFailureTest, CalibrationFailsCleanlyAtEveryAllocation) {
    // What a clean calibration writes: the files of the sweep's clean run.
    std::map<std::string, std::vector<std::uint8_t>> references;
    const Plan plan = kSanitized ? Plan{100, 12} : Plan{200, 40};
    // Once, half-way through the sampled points, the next calls include a full calibration.
    const auto recalibrateAt = static_cast<std::size_t>(plan.dense + plan.budget / 2);
    std::size_t runs = 0;

    Sweep(
        "IO_CalibrateScanner", plan,
        [&](std::int64_t allowed, bool* failed) {
            Fresh(sim::Sheet::White(), false);
            EXPECT_EQ(IO_HasScanner("RX410U"), 1);
            const int result = Countdown(allowed, failed, [] { return IO_CalibrateScanner(0); });
            if (allowed < 0) {
                references = References();
                EXPECT_EQ(references.size(), 12u);
            }
            return result;
        },
        [&](int result, bool failed) {
            EXPECT_TRUE(result == 0 || result == 1) << result;
            if (!failed) { EXPECT_EQ(result, 1); }
            const auto written = References();
            if (result == 1) { EXPECT_EQ(written, references) << "a calibration that succeeded wrote other files"; }
            // A failed calibration keeps the files of the passes that succeeded: each as a clean
            // calibration writes it, none cut short.
            for (const auto& [file, bytes] : written) {
                const auto clean = references.find(file);
                EXPECT_TRUE(clean != references.end() && clean->second == bytes) << file << " differs";
            }
            ExpectNoOrphans();
            if (Front()) { EXPECT_EQ(Front()->StateValue(), CScanner::kIdle) << "still calibrating"; }
            // The next calls work: the same scanner object scans, a new selection opens, and once it
            // calibrates in full. (Its references then differ from a fresh
            // scanner's: the temporal noise follows the scanner's count of scans.)
            Load(sim::Sheet::Chart());
            EXPECT_FALSE(ScanCheckPage("check.bmp").empty());
            EXPECT_EQ(IO_HasScanner("RX410U"), 1);
            if (runs++ == recalibrateAt) {
                Load(sim::Sheet::White());
                EXPECT_EQ(IO_CalibrateScanner(0), 1);
                EXPECT_EQ(References().size(), references.size());
                EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
            }
        });
    EXPECT_GT(runs, recalibrateAt) << "the full calibration after a failure ran";
}

TEST_F(AllocationFailureTest, PageScanFailsCleanlyAtEveryAllocation) {
    Fresh(sim::Sheet::White(), false);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    ASSERT_EQ(IO_CalibrateScanner(0), 1);

    const fs::path path = dataFolder_.path() / "page.bmp";
    const auto scan = [&](int* width, int* height) {
        PageRequest r = PageOfTheSweep();
        return IO_ScanImage(&r, path.c_str(), width, height);
    };
    Fresh(sim::Sheet::Chart(), true);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    int cleanWidth = 0, cleanHeight = 0;
    ASSERT_EQ(scan(&cleanWidth, &cleanHeight), 1);
    const std::vector<std::uint8_t> page = test::ReadFileBytes(path);
    ASSERT_GT(page.size(), 54u + static_cast<std::size_t>(cleanWidth) * cleanHeight);

    // Two clean scans of the same sheet, one after the other, are this close on average.
    Load(sim::Sheet::Chart());
    ASSERT_EQ(scan(&cleanWidth, &cleanHeight), 1);
    const double noise = MeanDistance(test::ReadFileBytes(path), page);
    ASSERT_GE(noise, 0);
    const double kNoiseDistance = 2 * noise + 0.5;
    double worstDistance = 0;

    Sweep(
        "IO_ScanImage", kSanitized ? Plan{150, 100} : Plan{300, 300},
        [&](std::int64_t allowed, bool* failed) {
            Fresh(sim::Sheet::Chart(), true);
            EXPECT_EQ(IO_HasScanner("RX410U"), 1);
            fs::remove(path);
            int w = 0, h = 0;
            return Countdown(allowed, failed, [&] { return scan(&w, &h); });
        },
        [&](int result, bool failed) {
            EXPECT_TRUE(result == 0 || result == 1) << result;
            if (!failed) { EXPECT_EQ(result, 1); }
            if (result == 1) { EXPECT_EQ(test::ReadFileBytes(path), page) << "a scan that succeeded wrote another image"; }
            ExpectNoOrphans();
            // The next scan on the same scanner object gives the clean page, up to the noise.
            Load(sim::Sheet::Chart());
            int w = 0, h = 0;
            EXPECT_EQ(scan(&w, &h), 1);
            const double distance = MeanDistance(test::ReadFileBytes(path), page);
            EXPECT_GE(distance, 0) << "the next scan's file differs in size or header";
            EXPECT_LT(distance, kNoiseDistance);
            worstDistance = std::max(worstDistance, distance);
        });
    std::printf("the next scan after a failure: mean distance from the clean page at most %.2f levels "
                "(two clean scans: %.2f)\n", worstDistance, noise);
}

}  // namespace
}  // namespace n40
