// A long run in one process, as a host that keeps the library loaded: page scans and calibrations
// through the exported functions against the simulated RX410U, with the simulator set up as a host
// gets it (no request trace). Resident memory and open descriptors must not grow with the count.
//
// N40_SOAK_SCANS and N40_SOAK_CALIBRATIONS set the counts (scripts/soak.sh runs 1,000 and 20); the
// defaults keep the run short enough for every build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "norvex40.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The sanitizer build runs every request several times slower: fewer rounds by default there.
constexpr int kDefaultScans = kAddressSanitizer ? 10 : 100;
constexpr int kDefaultCalibrations = kAddressSanitizer ? 1 : 5;
constexpr int kWarmUpScans = 3;
constexpr long kMaxGrowthBytes = 1 << 20;

int Count(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 0 && value <= 1'000'000 ? static_cast<int>(value) : fallback;
}

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

long OpenDescriptors() {
    long n = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        ++n;
    }
    return n;
}

class SoakTest : public test::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        Sim().RecordTrace(false);  // as a host has the simulator
        mech_ = &sim::InstallScanMechanics(AddScanner(0));
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    }

    // One page, 4 x 2 inches of the chart in colour at 300 dpi, into a bitmap file.
    void ScanPage() {
        mech_->feeder().Clear();
        mech_->feeder().Push(chart_);
        PageRequest r{};
        r.imageType = 4;
        r.resolution = 300;
        r.gamma = 10;
        r.highlight = 255;
        r.threshold = 128;
        r.monoChannel = 2;
        r.top = 20;
        r.right = 400;
        r.bottom = 220;
        int w = 0, h = 0;
        const fs::path path = dataFolder_.path() / "page.bmp";
        ASSERT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
        ASSERT_EQ(w, 1200);
        ASSERT_EQ(h, 600);
    }

    void Calibrate() {
        mech_->feeder().Clear();
        mech_->feeder().Push(white_);
        ASSERT_EQ(IO_CalibrateScanner(0), 1);
    }

    sim::ScanMechanics* mech_ = nullptr;
    const sim::Sheet chart_ = sim::Sheet::Chart();
    const sim::Sheet white_ = sim::Sheet::White();
};

TEST_F(SoakTest, ScansAndCalibrationsKeepMemoryAndDescriptorsFlat) {
    const int scans = Count("N40_SOAK_SCANS", kDefaultScans);
    const int calibrations = Count("N40_SOAK_CALIBRATIONS", kDefaultCalibrations);

    // First use builds what lives as long as the library (tables, the calibration references; a
    // second calibration finds the files the first one wrote).
    const long memoryFirst = ResidentBytes();
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(Calibrate());
        for (int i = 0; i < kWarmUpScans; ++i) ASSERT_NO_FATAL_FAILURE(ScanPage());
    }

    const long memory0 = ResidentBytes();
    const long fds0 = OpenDescriptors();
    const int every = calibrations > 0 ? std::max(1, scans / calibrations) : 0;
    int calibrated = 0;
    for (int i = 0; i < scans; ++i) {
        ASSERT_NO_FATAL_FAILURE(ScanPage()) << "scan " << i;
        if (every > 0 && calibrated < calibrations && (i + 1) % every == 0) {
            ASSERT_NO_FATAL_FAILURE(Calibrate()) << "calibration " << calibrated;
            ++calibrated;
        }
    }
    for (; calibrated < calibrations; ++calibrated) ASSERT_NO_FATAL_FAILURE(Calibrate());
    const long memory1 = ResidentBytes();
    const long fds1 = OpenDescriptors();

    std::printf("soak: %d scans, %d calibrations: resident %.2f -> %.2f MB (%+ld bytes; %+ld with the warm-up), "
                "descriptors %ld -> %ld\n",
                scans, calibrations, memory0 / 1048576.0, memory1 / 1048576.0, memory1 - memory0,
                memory1 - memoryFirst, fds0, fds1);
    RecordProperty("scans", scans);
    RecordProperty("calibrations", calibrations);
    RecordProperty("resident_growth_bytes", std::to_string(memory1 - memory0));
    RecordProperty("descriptor_growth", std::to_string(fds1 - fds0));
    EXPECT_TRUE(Sim().Trace().empty());
    EXPECT_EQ(fds1, fds0);
    if (kAddressSanitizer) {
        // The address sanitizer holds freed blocks in its quarantine on purpose; its leak check
        // stands in for the resident-memory bound there.
        return;
    }
    EXPECT_LT(memory1 - memory0, kMaxGrowthBytes);
}

}  // namespace
}  // namespace n40
