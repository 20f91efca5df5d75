// Test helpers around the simulated scanner: a GoogleTest fixture, compact trace formatting for
// comparing request sequences, and a temporary data folder.
//
// #include "support/sim_fixture.h"
//
//   class MyTest : public n40::test::SimFixture {};
//   TEST_F(MyTest, WritesOneRegister) {
//       AddScanner(0, sim::Family::kRX410);
//       ... drive the code under test ...
//       EXPECT_THAT(ControlTrace(), ElementsAre(Out(0x83, 0, {0x03, 0x30}), In(0x8E, 0x0322, 2)));
//   }
//
// Trace lines look like this (hex values upper-case; a failed request ends in " FAIL"):
//   "OUT 0x83 idx 0 [03 30]"      control transfer host to device with the bytes sent
//   "IN 0x8E idx 0x0322 len 2"    control transfer device to host with the length asked for
//   "DESCRIPTOR"                  the get-device-descriptor request
//   "BULK OUT len 512"            bulk transfers with the length asked for
//   "BULK IN len 4096"
//   "OPEN 3" / "CLOSE 3"          device files (an open of a missing device: "OPEN 3 FAIL")
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/scanner_model.h"
#include "sim/sim.h"

namespace n40::test {

// One trace entry as a line of the form above.
std::string FormatTraceEntry(const sim::TraceEntry& entry);

// Expected lines, built the way FormatTraceEntry prints a successful request.
std::string Out(std::uint16_t value, std::uint16_t index, std::initializer_list<std::uint8_t> data);
std::string Out(std::uint16_t value, std::uint16_t index, const std::vector<std::uint8_t>& data);
std::string In(std::uint16_t value, std::uint16_t index, std::uint32_t length);

enum class TraceFilter {
    kControl,   // control transfers only
    kRequests,  // control, descriptor and bulk transfers (what faults count)
    kAll,       // also opens and closes
};
std::vector<std::string> FormatTrace(const std::vector<sim::TraceEntry>& trace,
                                     TraceFilter filter = TraceFilter::kRequests);

// Resets the simulator (empty farm, trace, faults, clock at 0), switches its request trace on and
// activates it before each test, and resets it (trace recording off) after. The simulator stays
// active afterwards, so a device handle that code under test left open is closed against the
// simulator and never reaches a real device. Driver state is not touched here (this fixture does not
// link the driver).
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static sim::Simulator& Sim() { return sim::Simulator::Get(); }
    static sim::ScannerModel& AddScanner(int index, sim::Family family = sim::Family::kRX410) {
        return Sim().AddScanner(index, family);
    }
    static const std::vector<sim::TraceEntry>& Trace() { return Sim().Trace(); }
    static std::vector<std::string> ControlTrace() { return FormatTrace(Trace(), TraceFilter::kControl); }
    static std::vector<std::string> RequestTrace() { return FormatTrace(Trace(), TraceFilter::kRequests); }
};

// A unique, empty temporary directory for the lifetime of the object, removed with everything in it
// when the object goes away. Its name is new on every creation, so tests of two runs at once on one
// machine never share a folder. `tag` shows in the name, to tell whose folder a leftover one was.
// With N40_KEEP_TEMP=1 the folder of a test that failed stays for a look, and its name is printed.
class TempFolder {
public:
    explicit TempFolder(const std::string& tag = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A TempFolder set as NORVEX40_APPDATA (the common application-data folder); the previous value is
// restored when the object goes away. Use one per test (a fixture member is fine).
class TempDataFolder {
public:
    TempDataFolder();
    ~TempDataFolder();
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::string str() const { return folder_.str(); }

private:
    TempFolder folder_{"appdata"};
    bool hadPrevious_ = false;
    std::string previous_;
};

}  // namespace n40::test
