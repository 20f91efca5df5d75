// The simulator's device farm and its side of the platform seam: device files whose I/O controls
// become vendor control transfers, bulk transfers, the virtual clock, the request trace and faults.
#include "sim/sim.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "platform/device_installer.h"
#include "platform/platform.h"
#include "sim/card_module.h"
#include "sim/chip_map.h"
#include "sim/mech.h"
#include "sim/scanner_model.h"
#include "sim/usbscan_codes.h"

namespace n40::sim {

using platform::DeviceHandle;
using platform::IoRecord;
using platform::IoStart;
using platform::kInvalidDevice;

namespace {

constexpr int kDeviceSlots = 128;
constexpr char kDeviceNamePrefix[] = "\\\\.\\usbscan";
// The bus: high-speed USB 2.0. A request costs two microframes (its scheduling and its completion), a
// control request with its few bytes and a bulk transfer before its data; bulk data moves in packets
// of 512 bytes, about 40 MB/s of payload (12.8 microseconds a packet, a short last packet as a whole
// one).
constexpr std::uint64_t kControlCostUs = 250;
constexpr std::uint64_t kBulkCostUs = 250;
constexpr std::uint64_t kBulkPacketBytes = 512;
constexpr std::uint64_t kBulkPacketTenthsUs = 128;

// Bus time of the first `bytes` of a bulk transfer, in whole microseconds; a transfer whose data comes
// in several parts is charged the differences, so that it costs in total what it would at once.
std::uint64_t PacketTimeUs(std::uint64_t bytes) {
    const std::uint64_t packets = (bytes + kBulkPacketBytes - 1) / kBulkPacketBytes;
    return packets * kBulkPacketTenthsUs / 10;
}
constexpr std::uint16_t kBcdDevice = 0x0100;
constexpr std::uint16_t kLanguageId = 0x0409;
constexpr std::size_t kDefaultBulkInTraceLimit = 256;
constexpr std::uint64_t kRecordMagic = 0x4E3430494F524543ull;  // "N40IOREC"
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kNotTraced = std::numeric_limits<std::size_t>::max();
// The bulk pair of every simulated device's interface: IN endpoint 1, OUT endpoint 2.
constexpr std::uint8_t kBulkInEndpoint = 0x81;
constexpr std::uint8_t kBulkOutEndpoint = 0x02;

// Device index of "\\.\usbscanN" (N = 0..127 in plain decimal), or -1.
int ParseDeviceName(const char* name) {
    if (!name) return -1;
    const std::size_t prefix = sizeof kDeviceNamePrefix - 1;
    if (std::strncmp(name, kDeviceNamePrefix, prefix) != 0) return -1;
    const char* digits = name + prefix;
    const std::size_t n = std::strlen(digits);
    if (n == 0 || n > 3 || (n > 1 && digits[0] == '0')) return -1;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return -1;
        value = value * 10 + (digits[i] - '0');
    }
    return value < kDeviceSlots ? value : -1;
}

// What IoRecord::state holds: the simulator's id of the transfer record.
struct RecordState {
    std::uint64_t magic;
    std::uint64_t id;
};
static_assert(sizeof(RecordState) <= sizeof(IoRecord::state));

struct Device {
    enum class Kind { kScanner, kForeign, kDead };
    Kind kind = Kind::kDead;
    int index = -1;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool probeAnswers = true;
    bool present = true;  // false once it vanished or was removed from the farm
    std::unique_ptr<ScannerModel> scanner;
};

struct OpenFile {
    int index = -1;
    std::shared_ptr<Device> device;
};

struct Transfer {
    enum class State { kIdle, kPending, kDone };
    State state = State::kIdle;
    DeviceHandle handle = kInvalidDevice;
    std::shared_ptr<Device> device;
    bool ok = false;
    std::uint32_t transferred = 0;
    // While pending.
    bool stuck = false;               // a fault holds it until it is cancelled
    std::uint8_t* buffer = nullptr;   // bulk IN waiting for image data
    std::uint32_t target = 0;
    std::size_t traceIndex = kNotTraced;
    std::uint64_t traceGeneration = 0;
};

// Which faults fire on one request.
struct Fired {
    bool fail = false;
    bool pending = false;
    bool wrongMarker = false;
    bool shortRead = false;
    bool vanish = false;
    std::uint32_t shortBytes = 0;
};

class SimDeviceFiles final : public platform::DeviceFiles {
public:
    explicit SimDeviceFiles(Simulator::Impl& impl) : impl_(impl) {}
    DeviceHandle Open(const char* name) override;
    void Close(DeviceHandle device) override;
    bool CreateChannelEvent() override;
    void CloseChannelEvent() override;
    bool BeginIo(IoRecord& record) override;
    void EndIo(IoRecord& record) override;
    IoStart StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                           std::uint32_t outLength, IoRecord& record) override;
    IoStart StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) override;
    IoStart StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) override;
    bool Wait(IoRecord& record, std::uint32_t timeoutMs) override;
    bool Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) override;
    void CancelIo(DeviceHandle device, IoRecord& record) override;
    bool Flush(DeviceHandle device) override;
    bool BulkEndpoints(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) override;

private:
    Simulator::Impl& impl_;
};

class SimClock final : public platform::Clock {
public:
    explicit SimClock(Simulator::Impl& impl) : impl_(impl) {}
    std::uint32_t TickCount() override;
    void Sleep(std::uint32_t ms) override;
    std::uint64_t Microseconds() override;

private:
    Simulator::Impl& impl_;
};

}  // namespace

struct Simulator::Impl {
    Impl() : files(*this), clock(*this) {}

    mutable std::mutex mu;
    bool active = false;
    std::array<std::shared_ptr<Device>, kDeviceSlots> farm;
    std::map<DeviceHandle, OpenFile> files_open;
    DeviceHandle nextHandle = 1000;
    std::map<std::uint64_t, Transfer> transfers;
    std::uint64_t nextTransfer = 1;
    int channelEvents = 0;

    std::vector<TraceEntry> trace;
    bool recordTrace = false;  // off unless a test asks: a long-running host would keep every request
    std::uint64_t traceGeneration = 0;
    std::size_t requestCount = 0;
    std::size_t bulkInTraceLimit = kDefaultBulkInTraceLimit;

    struct ArmedFault {
        Fault fault;
        int remaining;
    };
    std::vector<ArmedFault> faults;
    struct Action {
        std::function<void()> run;
        std::size_t remaining;
    };
    std::vector<Action> actions;

    std::uint64_t nowUs = 0;
    std::uint64_t busUs = 0;   // the part of nowUs the bus was busy
    std::uint64_t dataUs = 0;  // the part of busUs that bulk data took
    bool measureCpu = false;  // only while a benchmark asks: two clock reads per device-file call
    std::uint64_t cpuNs = 0;  // CPU time the simulator itself spent in device-file calls
    std::uint64_t measuredCalls = 0;

    SimDeviceFiles files;
    SimClock clock;

    // ---- helpers, called with mu held ----

    Transfer* FindTransfer(const IoRecord& record) {
        RecordState s;
        std::memcpy(&s, record.state, sizeof s);
        if (s.magic != kRecordMagic) return nullptr;
        const auto it = transfers.find(s.id);
        return it == transfers.end() ? nullptr : &it->second;
    }

    // Counts one request and returns the faults that fire on it.
    Fired NextRequest() {
        ++requestCount;
        for (auto it = actions.begin(); it != actions.end();) {
            if (--it->remaining > 0) {
                ++it;
                continue;
            }
            const std::function<void()> run = std::move(it->run);
            it = actions.erase(it);
            run();
        }
        Fired fired;
        for (auto it = faults.begin(); it != faults.end();) {
            if (--it->remaining > 0) {
                ++it;
                continue;
            }
            switch (it->fault.kind) {
            case FaultKind::kFail: fired.fail = true; break;
            case FaultKind::kPending: fired.pending = true; break;
            case FaultKind::kWrongMarker: fired.wrongMarker = true; break;
            case FaultKind::kShortRead:
                fired.shortRead = true;
                fired.shortBytes = it->fault.bytes;
                break;
            case FaultKind::kVanish: fired.vanish = true; break;
            }
            it = faults.erase(it);
        }
        return fired;
    }

    // The entry's index in the trace, or kNotTraced while recording is off.
    std::size_t PushTrace(TraceEntry entry) {
        if (!recordTrace) return kNotTraced;
        trace.push_back(std::move(entry));
        return trace.size() - 1;
    }

    void Complete(Transfer& t, bool ok, std::uint32_t transferred) {
        t.state = Transfer::State::kDone;
        t.ok = ok;
        t.transferred = transferred;
        t.stuck = false;
        if (t.traceGeneration == traceGeneration && t.traceIndex < trace.size()) {
            TraceEntry& e = trace[t.traceIndex];
            e.ok = ok;
            e.transferred = transferred;
            if (e.kind == TraceEntry::Kind::kBulkIn && t.buffer) {
                e.data.assign(t.buffer, t.buffer + std::min<std::size_t>(transferred, bulkInTraceLimit));
            }
        }
        t.buffer = nullptr;
        t.device.reset();
    }

    // Leaves `t` pending; the trace entry is updated when it completes.
    IoStart Pend(Transfer& t, TraceEntry entry) {
        t.state = Transfer::State::kPending;
        t.traceIndex = PushTrace(std::move(entry));
        t.traceGeneration = traceGeneration;
        return IoStart::kPending;
    }

    IoStart Finish(Transfer& t, TraceEntry entry, bool ok, std::uint32_t transferred) {
        t.traceIndex = PushTrace(std::move(entry));
        t.traceGeneration = traceGeneration;
        Complete(t, ok, transferred);
        return IoStart::kCompleted;
    }

    // Moves what image data is ready into a waiting bulk IN; true when it is complete.
    bool PullImage(Transfer& t) {
        ScannerModel& model = *t.device->scanner;
        model.Advance(nowUs);
        const std::size_t got = model.TakeImage(t.buffer + t.transferred, t.target - t.transferred);
        MoveData(t.transferred, t.transferred + got);
        t.transferred += static_cast<std::uint32_t>(got);
        return t.transferred == t.target;
    }

    // The bus time of a bulk IN's bytes [from, to).
    void MoveData(std::uint64_t from, std::uint64_t to) {
        const std::uint64_t us = PacketTimeUs(to) - PacketTimeUs(from);
        nowUs += us;
        busUs += us;
        dataUs += us;
    }

    void CancelPendingOf(DeviceHandle handle) {
        for (auto& [id, t] : transfers) {
            if (t.state == Transfer::State::kPending && t.handle == handle) Complete(t, false, t.transferred);
        }
    }

    OpenFile* FindFile(DeviceHandle handle) {
        const auto it = files_open.find(handle);
        return it == files_open.end() ? nullptr : &it->second;
    }

    // The transfer of `record`, cleared for a new request on the open file `handle` (returned in
    // `file`); null when the record is unknown or still in flight, or the handle is not open.
    Transfer* NewTransfer(DeviceHandle handle, const IoRecord& record, OpenFile** file) {
        Transfer* t = FindTransfer(record);
        *file = FindFile(handle);
        if (!t || t->state == Transfer::State::kPending || !*file) return nullptr;
        *t = Transfer{};
        t->handle = handle;
        t->device = (*file)->device;
        return t;
    }

    bool Usable(const Device& d) const { return d.present && d.kind != Device::Kind::kDead; }

    // What every request shares once its trace entry `e` is built: it is counted for faults, costs
    // `costUs` of virtual time, and ends here when it is malformed (`valid` false), its device is gone
    // or answers nothing, or a fault fails it or holds it pending. Otherwise nullopt: the device
    // answers it, with `fired` telling which other faults apply.
    std::optional<IoStart> Admit(Transfer& t, Device& d, TraceEntry& e, bool valid, std::uint64_t costUs,
                                 Fired* fired) {
        *fired = NextRequest();
        if (fired->vanish) d.present = false;
        nowUs += costUs;
        busUs += costUs;
        if (!valid || !Usable(d) || fired->fail) return Finish(t, std::move(e), false, 0);
        if (fired->pending) {
            t.stuck = true;
            return Pend(t, std::move(e));
        }
        return std::nullopt;
    }

    // A bulk transfer that got past Admit to the scanner: its transfer, scanner and trace entry.
    struct Bulk {
        Transfer* t = nullptr;
        ScannerModel* scanner = nullptr;
        TraceEntry entry;
    };
    // The opening that reads and writes share: a new transfer on the open file `handle`, its trace
    // entry, Admit (only a simulated scanner answers bulk transfers), and the scanner brought up to
    // the request's time. Returns the outcome when the transfer ended there, else nullopt with `bulk`.
    std::optional<IoStart> OpenBulk(DeviceHandle handle, IoRecord& record, TraceEntry::Kind kind, const void* buffer,
                                    std::uint32_t length, Bulk* bulk, Fired* fired) {
        OpenFile* file = nullptr;
        Transfer* t = NewTransfer(handle, record, &file);
        if (!t) return IoStart::kFailed;
        const bool out = kind == TraceEntry::Kind::kBulkOut;
        TraceEntry e;
        e.kind = kind;
        e.device = file->index;
        e.length = length;
        e.timeUs = nowUs;
        const bool valid = buffer || length == 0;
        if (out && valid && length > 0 && recordTrace) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            e.data.assign(bytes, bytes + length);
        }
        Device& d = *file->device;
        const std::uint64_t data = out ? PacketTimeUs(length) : 0;  // a write's bytes go out at once
        const std::uint64_t cost = kBulkCostUs + data;
        dataUs += data;
        if (std::optional<IoStart> ended = Admit(*t, d, e, valid && d.kind == Device::Kind::kScanner, cost, fired)) {
            return ended;
        }
        d.scanner->Advance(e.timeUs);
        *bulk = Bulk{t, d.scanner.get(), std::move(e)};
        return std::nullopt;
    }

    IoStart Control(OpenFile& file, bool read, const void* in, std::uint32_t inLength, void* out,
                    std::uint32_t outLength, Transfer& t);
    IoStart Descriptor(OpenFile& file, void* out, std::uint32_t outLength, Transfer& t);
};

// ---- Control transfers ------------------------------------------------------------------------------

IoStart Simulator::Impl::Control(OpenFile& file, bool read, const void* in, std::uint32_t inLength, void* out,
                                 std::uint32_t outLength, Transfer& t) {
    TraceEntry e;
    e.kind = read ? TraceEntry::Kind::kControlIn : TraceEntry::Kind::kControlOut;
    e.device = file.index;
    e.requestType = read ? chipmap::kRequestTypeIn : chipmap::kRequestTypeOut;
    e.timeUs = nowUs;

    // The register record is the caller's: take nothing from it that does not fit a control set-up,
    // and never touch more of a buffer than its length allows.
    usbscan::IoBlock block{};
    bool valid = in && inLength == sizeof(usbscan::IoBlock);
    if (valid) std::memcpy(&block, in, sizeof block);
    valid = valid && block.uOffset <= 0xFFFF && block.uIndex <= 0xFFFF && block.uLength <= 0xFFFF;
    if (valid) {
        e.request = block.uLength == 1 ? chipmap::kRequestOneByte : chipmap::kRequestMultiByte;
        e.value = static_cast<std::uint16_t>(block.uOffset);
        e.index = static_cast<std::uint16_t>(block.uIndex);
        e.length = block.uLength;
        if (read) {
            valid = block.uLength <= outLength && (out || block.uLength == 0);
        } else {
            valid = block.pbyData || block.uLength == 0;
            if (valid) e.data.assign(block.pbyData, block.pbyData + block.uLength);
        }
    }

    Fired fired;
    std::shared_ptr<Device> device = file.device;
    if (std::optional<IoStart> ended = Admit(t, *device, e, valid, kControlCostUs, &fired)) return *ended;

    const auto length = static_cast<std::uint16_t>(e.length);
    bool ok = false;
    if (device->kind == Device::Kind::kScanner) {
        ScannerModel& model = *device->scanner;
        model.Advance(e.timeUs);
        if (read) {
            ok = model.ControlIn(e.request, e.value, e.index, static_cast<std::uint8_t*>(out), length,
                                 fired.wrongMarker && ScannerModel::IsRegisterRead(e.value, e.index, length));
        } else {
            ok = model.ControlOut(e.request, e.value, e.index, e.data.data(), length, e.timeUs);
        }
    } else if (read && device->probeAnswers && e.value == chipmap::kReqReadRegisters && e.index == 0 &&
               length == 1) {
        // A foreign device of the same driver class answers the bus-speed probe and nothing else.
        static_cast<std::uint8_t*>(out)[0] = chipmap::kProbeFullSpeed;
        ok = true;
    }
    if (ok && read && recordTrace) e.data.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + length);
    return Finish(t, std::move(e), ok, ok ? length : 0);
}

IoStart Simulator::Impl::Descriptor(OpenFile& file, void* out, std::uint32_t outLength, Transfer& t) {
    TraceEntry e;
    e.kind = TraceEntry::Kind::kDescriptor;
    e.device = file.index;
    e.length = sizeof(usbscan::DeviceDescriptor);
    e.timeUs = nowUs;
    const bool valid = out && outLength >= sizeof(usbscan::DeviceDescriptor);

    Fired fired;
    std::shared_ptr<Device> device = file.device;
    if (std::optional<IoStart> ended = Admit(t, *device, e, valid, kControlCostUs, &fired)) return *ended;
    const usbscan::DeviceDescriptor d{device->vendorId, device->productId, kBcdDevice, kLanguageId};
    std::memcpy(out, &d, sizeof d);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&d);
    e.data.assign(bytes, bytes + sizeof d);
    return Finish(t, std::move(e), true, sizeof d);
}

// ---- Device files -----------------------------------------------------------------------------------

namespace {

// Locks the simulator for one device-file call and, while a benchmark asks for it, books the calling
// thread's CPU time for it, so that the benchmark can tell the driver's own time from the simulated
// device's.
class SimCall {
public:
    explicit SimCall(Simulator::Impl& impl)
        : impl_(impl), lock_(impl.mu), measuring_(impl.measureCpu), start_(measuring_ ? ThreadCpuNs() : 0) {}
    ~SimCall() {
        if (!measuring_) return;
        impl_.cpuNs += ThreadCpuNs() - start_;
        ++impl_.measuredCalls;
    }
    SimCall(const SimCall&) = delete;
    SimCall& operator=(const SimCall&) = delete;

private:
    static std::uint64_t ThreadCpuNs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
    }
    Simulator::Impl& impl_;
    std::lock_guard<std::mutex> lock_;
    bool measuring_;
    std::uint64_t start_;
};

DeviceHandle SimDeviceFiles::Open(const char* name) {
    SimCall call(impl_);
    const int index = ParseDeviceName(name);
    const std::shared_ptr<Device> device = index >= 0 ? impl_.farm[index] : nullptr;
    const bool exists = device && device->present;
    TraceEntry e;
    e.kind = TraceEntry::Kind::kOpen;
    e.device = index;
    e.ok = exists;
    e.timeUs = impl_.nowUs;
    impl_.PushTrace(std::move(e));
    if (!exists) return kInvalidDevice;
    const DeviceHandle handle = impl_.nextHandle++;
    impl_.files_open[handle] = OpenFile{index, device};
    return handle;
}

void SimDeviceFiles::Close(DeviceHandle device) {
    SimCall call(impl_);
    OpenFile* file = impl_.FindFile(device);
    if (!file) return;
    TraceEntry e;
    e.kind = TraceEntry::Kind::kClose;
    e.device = file->index;
    e.ok = true;
    e.timeUs = impl_.nowUs;
    impl_.PushTrace(std::move(e));
    impl_.CancelPendingOf(device);
    impl_.files_open.erase(device);
}

bool SimDeviceFiles::CreateChannelEvent() {
    SimCall call(impl_);
    ++impl_.channelEvents;
    return true;
}

void SimDeviceFiles::CloseChannelEvent() {
    SimCall call(impl_);
    if (impl_.channelEvents > 0) --impl_.channelEvents;
}

bool SimDeviceFiles::BeginIo(IoRecord& record) {
    SimCall call(impl_);
    if (Transfer* old = impl_.FindTransfer(record)) {
        // Reused without EndIo: let go of the old transfer first, without touching its buffer.
        old->buffer = nullptr;
        if (old->state == Transfer::State::kPending) impl_.Complete(*old, false, old->transferred);
        RecordState s;
        std::memcpy(&s, record.state, sizeof s);
        impl_.transfers.erase(s.id);
    }
    const RecordState s{kRecordMagic, impl_.nextTransfer++};
    impl_.transfers[s.id] = Transfer{};
    std::memcpy(record.state, &s, sizeof s);
    return true;
}

void SimDeviceFiles::EndIo(IoRecord& record) {
    SimCall call(impl_);
    Transfer* t = impl_.FindTransfer(record);
    if (!t) return;
    // Ended while still in flight (the caller's mistake): its buffer may already be gone.
    t->buffer = nullptr;
    if (t->state == Transfer::State::kPending) impl_.Complete(*t, false, t->transferred);
    RecordState s;
    std::memcpy(&s, record.state, sizeof s);
    impl_.transfers.erase(s.id);
    std::memset(record.state, 0, sizeof record.state);
}

IoStart SimDeviceFiles::StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                                       void* out, std::uint32_t outLength, IoRecord& record) {
    SimCall call(impl_);
    OpenFile* file = nullptr;
    Transfer* t = impl_.NewTransfer(device, record, &file);
    if (!t) return IoStart::kFailed;

    switch (code) {
    case usbscan::kIoctlReadRegisters:
        return impl_.Control(*file, true, in, inLength, out, outLength, *t);
    case usbscan::kIoctlWriteRegisters:
        return impl_.Control(*file, false, in, inLength, out, outLength, *t);
    case usbscan::kIoctlGetDeviceDescriptor:
        return impl_.Descriptor(*file, out, outLength, *t);
    case usbscan::kIoctlCancelIo:
        // Driver-level requests that reach no device: not traced, not counted.
        impl_.CancelPendingOf(device);
        impl_.Complete(*t, true, 0);
        return IoStart::kCompleted;
    case usbscan::kIoctlResetPipe:
        impl_.Complete(*t, file->device->present, 0);
        return IoStart::kCompleted;
    default:
        return IoStart::kFailed;
    }
}

IoStart SimDeviceFiles::StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) {
    SimCall call(impl_);
    Simulator::Impl::Bulk bulk;
    Fired fired;
    if (std::optional<IoStart> ended =
            impl_.OpenBulk(device, record, TraceEntry::Kind::kBulkIn, buffer, length, &bulk, &fired)) {
        return *ended;
    }
    Transfer& t = *bulk.t;
    if (!bulk.scanner->CanBulkIn(length)) return impl_.Finish(t, std::move(bulk.entry), false, 0);

    // The chip hands over image data as lines are finished; a read that asks for more than is
    // ready stays pending until the rest comes (or for ever).
    t.buffer = static_cast<std::uint8_t*>(buffer);
    t.target = fired.shortRead ? std::min(length, fired.shortBytes) : length;
    if (impl_.PullImage(t)) return impl_.Finish(t, std::move(bulk.entry), true, t.transferred);
    if (fired.shortRead) {
        // The fault forces the byte count: image data as far as it is ready, zeros after it.
        std::memset(t.buffer + t.transferred, 0, t.target - t.transferred);
        impl_.MoveData(t.transferred, t.target);
        return impl_.Finish(t, std::move(bulk.entry), true, t.target);
    }
    return impl_.Pend(t, std::move(bulk.entry));
}

IoStart SimDeviceFiles::StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) {
    SimCall call(impl_);
    Simulator::Impl::Bulk bulk;
    Fired fired;
    if (std::optional<IoStart> ended =
            impl_.OpenBulk(device, record, TraceEntry::Kind::kBulkOut, buffer, length, &bulk, &fired)) {
        return *ended;
    }
    const bool ok = bulk.scanner->BulkOut(static_cast<const std::uint8_t*>(buffer), length);
    return impl_.Finish(*bulk.t, std::move(bulk.entry), ok, ok ? length : 0);
}

bool SimDeviceFiles::Wait(IoRecord& record, std::uint32_t timeoutMs) {
    SimCall call(impl_);
    Transfer* t = impl_.FindTransfer(record);
    const std::uint64_t deadline = impl_.nowUs + std::uint64_t{timeoutMs} * 1000;
    if (t && t->state == Transfer::State::kDone) return true;
    if (!t || t->state != Transfer::State::kPending || t->stuck) {
        impl_.nowUs = deadline;
        return false;
    }
    if (!t->device->present) {
        // A device that went away completes what it had in flight with an error.
        impl_.Complete(*t, false, t->transferred);
        return true;
    }
    // A bulk IN waiting for lines: follow the virtual clock to when the mechanics will have them.
    for (;;) {
        const std::uint32_t before = t->transferred;
        if (impl_.PullImage(*t)) {
            impl_.Complete(*t, true, t->transferred);
            return true;
        }
        const std::uint64_t when = t->device->scanner->TimeWhenAvailable(t->target - t->transferred);
        const bool noProgress = when <= impl_.nowUs && t->transferred == before;
        if (when == kNever || when > deadline || noProgress) {
            impl_.nowUs = std::max(impl_.nowUs, deadline);
            impl_.PullImage(*t);  // what came in until the time-out stays in the buffer
            return false;
        }
        impl_.nowUs = std::max(impl_.nowUs, when);
    }
}

bool SimDeviceFiles::Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) {
    SimCall call(impl_);
    Transfer* t = impl_.FindTransfer(record);
    const bool done = t && t->state == Transfer::State::kDone && t->handle == device;
    if (transferred) *transferred = done ? t->transferred : 0;
    return done && t->ok;
}

void SimDeviceFiles::CancelIo(DeviceHandle device, IoRecord& record) {
    SimCall call(impl_);
    Transfer* t = impl_.FindTransfer(record);
    if (t && t->state == Transfer::State::kPending && t->handle == device) impl_.Complete(*t, false, t->transferred);
}

bool SimDeviceFiles::Flush(DeviceHandle device) {
    SimCall call(impl_);
    OpenFile* file = impl_.FindFile(device);
    return file && impl_.Usable(*file->device);
}

bool SimDeviceFiles::BulkEndpoints(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) {
    SimCall call(impl_);
    if (!impl_.FindFile(device)) return false;
    if (in) *in = kBulkInEndpoint;
    if (out) *out = kBulkOutEndpoint;
    return true;
}

std::uint32_t SimClock::TickCount() {
    std::lock_guard lock(impl_.mu);
    return static_cast<std::uint32_t>(impl_.nowUs / 1000);
}

void SimClock::Sleep(std::uint32_t ms) {
    std::lock_guard lock(impl_.mu);
    impl_.nowUs += std::uint64_t{ms} * 1000;
}

std::uint64_t SimClock::Microseconds() {
    std::lock_guard lock(impl_.mu);
    return impl_.nowUs;
}

}  // namespace

// ---- Simulator --------------------------------------------------------------------------------------

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}
Simulator::~Simulator() = default;

Simulator& Simulator::Get() {
    // Never destroyed: the library's exit guard may still close its device after static destructors ran.
    static Simulator* instance = new Simulator();
    return *instance;
}

void Simulator::Activate() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->active = true;
    }
    platform::UseDeviceFiles(&impl_->files);
    platform::UseClock(&impl_->clock);
    platform::UseDeviceInstaller(&CardModuleInstaller());
}

void Simulator::Deactivate() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->active = false;
    }
    platform::UseDeviceFiles(nullptr);
    platform::UseClock(nullptr);
    platform::UseDeviceInstaller(nullptr);
}

bool Simulator::IsActive() const {
    std::lock_guard lock(impl_->mu);
    return impl_->active;
}

void Simulator::Reset() {
    std::lock_guard lock(impl_->mu);
    Impl& s = *impl_;
    for (auto& d : s.farm) {
        if (d) d->present = false;  // handles still held by someone fail from now on
        d.reset();
    }
    s.files_open.clear();
    s.transfers.clear();  // records still held by someone are no longer recognised
    s.channelEvents = 0;
    s.trace.clear();
    ++s.traceGeneration;
    s.requestCount = 0;
    s.bulkInTraceLimit = kDefaultBulkInTraceLimit;
    s.faults.clear();
    s.actions.clear();
    s.nowUs = 0;
    s.busUs = 0;
    s.dataUs = 0;
}

namespace {

void CheckIndex(int index) {
    if (index < 0 || index >= kDeviceSlots) {
        std::fprintf(stderr, "n40::sim: device index %d outside 0..127\n", index);
        std::abort();
    }
}

void Place(Simulator::Impl& s, int index, std::shared_ptr<Device> device) {
    if (s.farm[index]) s.farm[index]->present = false;
    device->index = index;
    s.farm[index] = std::move(device);
}

}  // namespace

ScannerModel& Simulator::AddScanner(int index, Family family) {
    CheckIndex(index);
    std::lock_guard lock(impl_->mu);
    auto device = std::make_shared<Device>();
    device->kind = Device::Kind::kScanner;
    device->vendorId = ScannerVendorId();
    device->productId = kScannerProductId;
    device->scanner = std::make_unique<ScannerModel>(family);
    InstallScanMechanics(*device->scanner);  // motor, paper path and optics, with an empty feeder
    ScannerModel& model = *device->scanner;
    Place(*impl_, index, std::move(device));
    return model;
}

void Simulator::AddForeignDevice(int index, std::uint16_t vendorId, std::uint16_t productId, bool probeAnswers) {
    CheckIndex(index);
    std::lock_guard lock(impl_->mu);
    auto device = std::make_shared<Device>();
    device->kind = Device::Kind::kForeign;
    device->vendorId = vendorId;
    device->productId = productId;
    device->probeAnswers = probeAnswers;
    Place(*impl_, index, std::move(device));
}

void Simulator::AddDeadDevice(int index, std::uint16_t vendorId, std::uint16_t productId) {
    CheckIndex(index);
    std::lock_guard lock(impl_->mu);
    auto device = std::make_shared<Device>();
    device->kind = Device::Kind::kDead;
    device->vendorId = vendorId;
    device->productId = productId;
    device->probeAnswers = false;
    Place(*impl_, index, std::move(device));
}

void Simulator::RemoveDevice(int index) {
    if (index < 0 || index >= kDeviceSlots) return;
    std::lock_guard lock(impl_->mu);
    if (impl_->farm[index]) impl_->farm[index]->present = false;
    impl_->farm[index].reset();
}

ScannerModel* Simulator::Scanner(int index) {
    if (index < 0 || index >= kDeviceSlots) return nullptr;
    std::lock_guard lock(impl_->mu);
    const auto& d = impl_->farm[index];
    return d && d->kind == Device::Kind::kScanner ? d->scanner.get() : nullptr;
}

bool Simulator::IsOpen(int index) const {
    std::lock_guard lock(impl_->mu);
    return std::any_of(impl_->files_open.begin(), impl_->files_open.end(),
                       [index](const auto& f) { return f.second.index == index; });
}

void Simulator::RecordTrace(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->recordTrace = on;
}

bool Simulator::RecordingTrace() const {
    std::lock_guard lock(impl_->mu);
    return impl_->recordTrace;
}

const std::vector<TraceEntry>& Simulator::Trace() const { return impl_->trace; }

void Simulator::ClearTrace() {
    std::lock_guard lock(impl_->mu);
    impl_->trace.clear();
    ++impl_->traceGeneration;
    impl_->requestCount = 0;
}

std::size_t Simulator::RequestCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requestCount;
}

void Simulator::SetTraceBulkInLimit(std::size_t bytes) {
    std::lock_guard lock(impl_->mu);
    impl_->bulkInTraceLimit = bytes;
}

void Simulator::Arm(Fault fault) {
    std::lock_guard lock(impl_->mu);
    impl_->faults.push_back({fault, std::max(fault.request, 1)});
}

void Simulator::ClearFaults() {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
    impl_->actions.clear();
}

void Simulator::AtRequest(std::size_t request, std::function<void()> action) {
    std::lock_guard lock(impl_->mu);
    if (action) impl_->actions.push_back({std::move(action), std::max<std::size_t>(request, 1)});
}

void Simulator::MeasureCpuTime(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->measureCpu = on;
}

std::uint64_t Simulator::CpuTimeNs() const {
    std::lock_guard lock(impl_->mu);
    return impl_->cpuNs;
}

std::uint64_t Simulator::MeasuredCalls() const {
    std::lock_guard lock(impl_->mu);
    return impl_->measuredCalls;
}

std::uint64_t Simulator::BulkDataUs() const {
    std::lock_guard lock(impl_->mu);
    return impl_->dataUs;
}

std::uint64_t Simulator::BusUs() const {
    std::lock_guard lock(impl_->mu);
    return impl_->busUs;
}

std::uint64_t Simulator::NowUs() const {
    std::lock_guard lock(impl_->mu);
    return impl_->nowUs;
}

void Simulator::AdvanceUs(std::uint64_t us) {
    std::lock_guard lock(impl_->mu);
    impl_->nowUs += us;
}

platform::DeviceFiles& Simulator::Files() { return impl_->files; }
platform::Clock& Simulator::VirtualClock() { return impl_->clock; }

}  // namespace n40::sim
