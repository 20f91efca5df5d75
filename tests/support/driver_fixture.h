// A fixture for tests that drive the whole driver against the simulated scanner: a fresh simulator,
// an empty data folder, and every process-wide driver state back to that of a freshly loaded library.
// Only for test suites that link the driver (n40_all).
#pragma once

#include "api/library_state.h"
#include "norvex40.h"
#include "support/sim_fixture.h"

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
    // object and the profile with its collaborators) and gives the library's one object back the
    // state of a freshly loaded library: no pinned device, nothing known of a chip, no host settings.
    static void ResetDriver() {
        IO_HasScanner(nullptr);
        api::Library& library = api::TheLibrary();
        library.CloseScanner();
        library.channel.Close();
        library.pinned = -1;
        library.chipState = ChipState{};
        library.settings = HostSettings{};
    }

    // The open scanner's collaborators (a scanner must have been selected).
    static ScannerParts& Parts() { return *api::TheLibrary().Parts(); }
    static CScanner* Front() { return api::TheLibrary().Front(); }
    static HostSettings& Settings() { return api::TheLibrary().settings; }
    // The chip as the open scanner's parts reach it.
    static Chip& TheChip() { return Parts().chip; }

    TempDataFolder dataFolder_;
};

}  // namespace n40::test
