// The simulated scanner: a device farm of 128 device indexes, the controller chip behind the
// vendor-request protocol, each family's board, a virtual clock, a request trace and faults on demand.
//
// It is reached by the library only through the platform seam (device files and clock), exactly as a
// real scanner is. Tests drive it through this API; hosts switch it on with the NORVEX40_SIM setting.
// It keeps its own register map and constants and borrows nothing from the driver's tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace n40::platform {
class DeviceFiles;
class Clock;
}  // namespace n40::platform

namespace n40::sim {

// Which scanner design a simulated board is.
enum class Family {
    kRX410,
    kBusinessCard,
    kRX640,
    kRX720P,
    kNorvex40,
    kPageRider,
};

// Parses "rx410", "business-card", "rx640", "rx720p", "norvex40", "pagerider" (any letter case).
bool ParseFamily(const std::string& text, Family* out);
const char* FamilyName(Family family);

// The IDs a simulated scanner of this product line answers with.
inline constexpr std::uint16_t kScannerProductId = 0x5341;
std::uint16_t ScannerVendorId();

// One entry of the request trace.
struct TraceEntry {
    enum class Kind {
        kOpen,        // a device file was opened (ok = it exists)
        kClose,
        kControlOut,  // vendor control transfer, host to device (bmRequestType 0x40)
        kControlIn,   // vendor control transfer, device to host (bmRequestType 0xC0)
        kDescriptor,  // the get-device-descriptor I/O control
        kBulkOut,
        kBulkIn,
    };
    Kind kind = Kind::kOpen;
    int device = -1;              // device index 0..127
    std::uint8_t requestType = 0; // 0x40 or 0xC0 for control transfers
    std::uint8_t request = 0;     // bRequest: 0x0C for one byte, 0x04 for more
    std::uint16_t value = 0;      // wValue: the vendor request (0x83, 0x8E, ...)
    std::uint16_t index = 0;      // wIndex
    std::uint32_t length = 0;     // wLength or bulk length asked for
    std::vector<std::uint8_t> data;  // bytes sent (out) or delivered (in); bulk IN: at most the trace limit
    bool ok = false;              // false: stalled, failed, timed out
    std::uint64_t timeUs = 0;     // virtual time at the start of the request
    std::uint32_t transferred = 0;  // bytes actually moved (control, descriptor and bulk alike)
};

// A fault, applied to the k-th request counted from when it is armed (1 = the next request).
// Requests are control transfers, descriptor requests and bulk transfers; opens and closes don't count.
enum class FaultKind {
    kFail,         // the request fails at once (stall)
    kPending,      // the request stays pending past every time-out until cancelled
    kWrongMarker,  // a register read answers with a marker other than 0x55
    kShortRead,    // a bulk read delivers only `bytes` bytes (and succeeds) at once: image data as far
                   // as it is ready, zeros after it
    kVanish,       // the device disappears: this and every later request fails, opens fail
};

struct Fault {
    FaultKind kind = FaultKind::kFail;
    int request = 1;
    std::uint32_t bytes = 0;  // kShortRead only
};

class ScannerModel;  // the chip, board, paper path and optics of one simulated scanner

// The simulator. One instance per process; the library talks to it through the platform seam
// once Activate() has been called (or NORVEX40_SIM was set when the library started).
class Simulator {
public:
    static Simulator& Get();
    ~Simulator();

    // Makes the platform seam use the simulator's device files and clock.
    void Activate();
    void Deactivate();
    bool IsActive() const;

    // Empties the farm, the trace and the faults and sets the virtual clock back to 0.
    void Reset();

    // Device farm.
    ScannerModel& AddScanner(int index, Family family);
    void AddForeignDevice(int index, std::uint16_t vendorId, std::uint16_t productId, bool probeAnswers = true);
    // A device whose file opens but that answers no request.
    void AddDeadDevice(int index, std::uint16_t vendorId, std::uint16_t productId);
    void RemoveDevice(int index);
    ScannerModel* Scanner(int index);   // null when the index holds no simulated scanner
    bool IsOpen(int index) const;       // a handle to this index is open

    // Request trace. Requests are traced only while recording is on: it is off when the simulator
    // is created, so that a host that keeps the simulator for thousands of scans does not keep every
    // request it ever made; tests that assert the trace switch it on (the test fixtures do). Reset()
    // and Configure() leave the switch as it is; switching it off keeps what was recorded.
    void RecordTrace(bool on);
    bool RecordingTrace() const;
    const std::vector<TraceEntry>& Trace() const;
    void ClearTrace();
    // Number of requests (as counted for faults) since the trace was last cleared.
    std::size_t RequestCount() const;
    // Bulk IN entries keep at most this many of the bytes delivered (default 256; image data is large).
    void SetTraceBulkInLimit(std::size_t bytes);

    // Faults.
    void Arm(Fault fault);
    void ClearFaults();
    // Runs `action` when the `request`-th request from now (1 = the next) comes in, before it is
    // answered: something that happens to the scanner while the driver works (a sheet pulled out, a
    // host's call from another thread). It runs with the simulator locked: it may change a scanner's
    // mechanics directly but must not call the simulator. Reset() and ClearFaults() drop it.
    void AtRequest(std::size_t request, std::function<void()> action);

    // CPU time the simulator itself has spent serving device-file calls while measuring was on (off
    // when the simulator is created; Reset() leaves the switch as it is). Only a benchmark that tells
    // the driver's time from the simulated device's needs it: it costs two clock reads per call.
    void MeasureCpuTime(bool on);
    std::uint64_t CpuTimeNs() const;
    // The device-file calls measured so: each costs the caller about one clock read outside the time
    // booked here, which a benchmark may take off the driver's time.
    std::uint64_t MeasuredCalls() const;

    // Virtual clock, in microseconds.
    std::uint64_t NowUs() const;
    void AdvanceUs(std::uint64_t us);
    // Of the virtual time, what the bus was busy (requests and their data) since the last Reset():
    // the rest went waiting for the scanner (lines, motor moves) or in the driver's sleeps. Of that,
    // what bulk data took (without the requests' own cost).
    std::uint64_t BusUs() const;
    std::uint64_t BulkDataUs() const;

    // Applies a NORVEX40_SIM setting (see README); false with a message when it cannot be parsed.
    bool Configure(const std::string& setting, std::string* error);

    // The simulator's implementations of the platform seam, for tests that drive it directly.
    platform::DeviceFiles& Files();
    platform::Clock& VirtualClock();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    Simulator();
    std::unique_ptr<Impl> impl_;
};

}  // namespace n40::sim
