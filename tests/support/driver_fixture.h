// A fixture for tests that drive the whole driver against the simulated scanner: a fresh simulator,
// an empty data folder, and every process-wide driver state back to that of a freshly loaded library.
// Only for test suites that link the driver (n40_all).
#pragma once

#include "chip/chip.h"
#include "chip/chip.h"
#include "norvex40.h"
#include "session/slots.h"
#include "support/sim_fixture.h"
#include "usb/usb_channel.h"

namespace n40::test {

class DriverFixture : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        ResetDriver();
    }
    void TearDown() override {
        ResetDriver();
        SimFixture::TearDown();
    }

    // Tears down whatever the previous test left (IO_HasScanner with no model deletes the front
    // object and the profile with its collaborators) and clears the library's process-wide values.
    static void ResetDriver() {
        IO_HasScanner(nullptr);
        InterimChip().Channel().Close();
        InterimPin() = -1;
        ResetAsicState();
        ResetProcessValues();
    }

    TempDataFolder dataFolder_;
};

}  // namespace n40::test
