/*
 * Calibrates a simulated scanner with a white sheet loaded, checks that calibration is needed
 * before and no longer after, and keeps the resulting set for the calibrated runs of Try2.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "norvex40.h"
namespace n40 { namespace {
class Try : public test::DriverFixture {};
TEST_F(Try, Rx410) {
    auto& model = AddScanner(0, sim::Family::kRX410);
    auto& mech = sim::InstallScanMechanics(model);
    mech.feeder().Push(sim::Sheet::White());
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    uint64_t t0 = Sim().NowUs();
    EXPECT_EQ(IO_CalibrateScanner(0), 1);
    printf("virtual us %llu edge %f\n", (unsigned long long)(Sim().NowUs()-t0), mech.feeder().LeadingEdge());
    for (auto& e : std::filesystem::recursive_directory_iterator(dataFolder_.path()))
        printf("%s %llu\n", e.path().c_str(), e.is_regular_file() ? (unsigned long long)e.file_size() : 0ull);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    for (auto& s : model.StallLog()) printf("stall %s\n", s.c_str());
    // The EXPECT checks above don't end the test, so this copy is tried even after a failed
    // calibration. It creates only the last folder level of the target, so /tmp/caltry must
    // already exist.
    std::filesystem::copy(dataFolder_.path() / "vantro/scanner/RX410U", "/tmp/caltry/rx410", std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
}
}}
