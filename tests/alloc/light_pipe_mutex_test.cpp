// The RX720P hardware control when its named mutex "LightPipeMutex" cannot be created: the control
// stays not ready and sends nothing to the chip. The creation fails here as it does when the system
// has no memory for it: every allocation of the construction is failed in turn, and each run whose
// control came out without the mutex is checked.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "alloc/failing_allocator.h"
#include "families/rx720p/hardware.h"
#include "norvex40.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

class LightPipeMutexTest : public test::DriverFixture {};

TEST_F(LightPipeMutexTest, FailedCreationLeavesTheControlNotReadyAndTheChipUntouched) {
    sim::InstallScanMechanics(AddScanner(0, sim::Family::kRX720P));
    ASSERT_EQ(IO_HasScanner("RX720P"), 1);  // the device is open; a second control is made below
    std::int64_t total = 0;
    {
        test::FailingAllocation count(std::int64_t{1} << 40);
        { CHardwareRX720P hardware(Parts()); }
        total = count.Allocations();
        count.Stop();
    }
    ASSERT_GT(total, 0);
    int withoutMutex = 0;
    for (std::int64_t k = 0; k < total; ++k) {
        SCOPED_TRACE(k);
        Sim().ClearTrace();
        std::unique_ptr<CHardwareRX720P> hardware;
        {
            test::FailingAllocation fail(k);
            try {
                hardware.reset(new CHardwareRX720P(Parts()));
            } catch (const std::bad_alloc&) {
            }
            fail.Stop();
        }
        if (!hardware) continue;
        if (hardware->HoldsLightPipeMutex()) continue;
        ++withoutMutex;
        EXPECT_EQ(hardware->IsReady(), 0);
        EXPECT_TRUE(Trace().empty()) << "the chip was not to be initialised";
    }
    EXPECT_EQ(withoutMutex, 1) << "the mutex is one allocation of the construction";
}

}  // namespace
}  // namespace n40
