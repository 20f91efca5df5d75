// The libusb-1.0 backend of the device files: device numbering, claiming, the still-image driver's
// I/O controls as vendor control transfers, asynchronous bulk transfers with cancellation.
#include "platform/posix/libusb_device_files.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace n40::platform {
namespace {

constexpr char kDeviceNamePrefix[] = "\\\\.\\usbscan";
constexpr int kDeviceFiles = 128;
constexpr std::uint8_t kVendorSpecificClass = 0xFF;
constexpr std::uint8_t kRequestTypeIn = 0xC0;
constexpr std::uint8_t kRequestTypeOut = 0x40;
constexpr std::uint8_t kRequestOneByte = 0x0C;
constexpr std::uint8_t kRequestMultiByte = 0x04;
constexpr std::uint64_t kRecordMagic = 0x4E34304C49425553ull;  // "N40LIBUS"
constexpr int kCancelPatienceSeconds = 10;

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
    return value < kDeviceFiles ? value : -1;
}

// The packet sizes a bulk endpoint may have at full, high and super speed. Anything else is a
// broken descriptor, and a transfer on it would not move data the way the chip expects.
bool ValidBulkPacketSize(std::uint16_t wMaxPacketSize) {
    const unsigned size = wMaxPacketSize & 0x7FFu;
    return size == 8 || size == 16 || size == 32 || size == 64 || size == 512 || size == 1024;
}

// A device that the device files number: where it sits and which interface carries the bulk pair.
struct Candidate {
    libusb_device* device = nullptr;  // referenced by the list it came from
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::vector<std::uint8_t> ports;
    int interfaceNumber = -1;
    int altSetting = 0;
    std::uint8_t epIn = 0;
    std::uint8_t epOut = 0;
};

// Finds the first vendor-specific interface with a bulk IN and a bulk OUT endpoint. Descriptors are
// the device's own: libusb has parsed them, and only what they declare is looked at.
bool FindBulkInterface(libusb_device* device, Candidate* c) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) {
        config = nullptr;
        // An unconfigured device: the configuration it would get first.
        if (libusb_get_config_descriptor(device, 0, &config) != 0) return false;
    }
    if (!config) return false;
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces && config->interface && !found; ++i) {
        const libusb_interface& itf = config->interface[i];
        for (int a = 0; a < itf.num_altsetting && itf.altsetting && !found; ++a) {
            const libusb_interface_descriptor& d = itf.altsetting[a];
            if (d.bInterfaceClass != kVendorSpecificClass || !d.endpoint) continue;
            int in = -1;
            int out = -1;
            for (int e = 0; e < d.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = d.endpoint[e];
                if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                if (!ValidBulkPacketSize(ep.wMaxPacketSize)) continue;
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    if (in < 0) in = ep.bEndpointAddress;
                } else if (out < 0) {
                    out = ep.bEndpointAddress;
                }
            }
            if (in < 0 || out < 0) continue;
            c->interfaceNumber = d.bInterfaceNumber;
            c->altSetting = d.bAlternateSetting;
            c->epIn = static_cast<std::uint8_t>(in);
            c->epOut = static_cast<std::uint8_t>(out);
            found = true;
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// The devices of `list` that the device files number, in index order: by bus, then port path.
std::vector<Candidate> Number(libusb_device** list, ssize_t count) {
    std::vector<Candidate> out;
    for (ssize_t i = 0; i < count; ++i) {
        Candidate c;
        c.device = list[i];
        if (!FindBulkInterface(c.device, &c)) continue;
        c.bus = libusb_get_bus_number(c.device);
        c.address = libusb_get_device_address(c.device);
        std::uint8_t ports[8];
        const int n = libusb_get_port_numbers(c.device, ports, sizeof ports);
        if (n > 0) c.ports.assign(ports, ports + n);
        out.push_back(std::move(c));
    }
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        if (a.bus != b.bus) return a.bus < b.bus;
        if (a.ports != b.ports) return a.ports < b.ports;
        return a.address < b.address;
    });
    if (out.size() > kDeviceFiles) out.resize(kDeviceFiles);
    return out;
}

std::string PortPath(const Candidate& c) {
    std::string path = std::to_string(c.bus);
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
        path += i == 0 ? '-' : '.';
        path += std::to_string(c.ports[i]);
    }
    return path;
}

struct OpenDevice;

// One transfer, owned through the caller's IoRecord for the transfer's whole life.
struct Transfer {
    libusb_transfer* xfer = nullptr;
    int completed = 0;  // set by the completion callback; event handling watches it
    bool inFlight = false;
    OpenDevice* device = nullptr;
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    std::uint32_t actual = 0;
    // Control transfers: the set-up packet and the data stage, and where a read's answer goes.
    std::vector<unsigned char> control;
    void* controlOut = nullptr;
    std::uint32_t controlOutLength = 0;
    // I/O controls answered without the wire (descriptor, cancel, reset pipe).
    bool immediate = false;
    bool immediateOk = false;
    std::uint32_t immediateCount = 0;
    bool abandoned = false;  // its cancellation never came back: never freed, never reused
};

struct RecordState {
    std::uint64_t magic;
    Transfer* transfer;
};
static_assert(sizeof(RecordState) <= sizeof(IoRecord::state));

Transfer* TransferOf(const IoRecord& record) {
    RecordState s;
    std::memcpy(&s, record.state, sizeof s);
    return s.magic == kRecordMagic ? s.transfer : nullptr;
}

struct OpenDevice {
    libusb_device_handle* handle = nullptr;
    Candidate where;
    DeviceDescriptor descriptor{};
    bool languageRead = false;
    std::set<Transfer*> inFlight;
};

void LIBUSB_CALL OnTransferComplete(libusb_transfer* xfer) {
    auto* t = static_cast<Transfer*>(xfer->user_data);
    t->status = xfer->status;
    t->actual = xfer->actual_length < 0 ? 0u : static_cast<std::uint32_t>(xfer->actual_length);
    if (t->controlOut && t->status == LIBUSB_TRANSFER_COMPLETED) {
        const std::uint32_t n = std::min(t->actual, t->controlOutLength);
        std::memcpy(t->controlOut, t->control.data() + LIBUSB_CONTROL_SETUP_SIZE, n);
    }
    t->inFlight = false;
    if (t->device) t->device->inFlight.erase(t);
    t->completed = 1;
}

}  // namespace

class LibusbBackend {
public:
    ~LibusbBackend() { Release(); }

    DeviceHandle Open(const char* name);
    void Close(DeviceHandle handle);
    bool Begin(IoRecord& record);
    void End(IoRecord& record);
    IoStart IoControl(DeviceHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                      std::uint32_t outLength, IoRecord& record);
    IoStart Bulk(DeviceHandle handle, bool read, void* buffer, std::uint32_t length, IoRecord& record);
    bool Wait(IoRecord& record, std::uint32_t timeoutMs);
    bool Result(DeviceHandle handle, IoRecord& record, std::uint32_t* transferred);
    void Cancel(DeviceHandle handle, IoRecord& record);
    bool Flush(DeviceHandle handle);
    bool Location(DeviceHandle handle, std::uint16_t* bus, std::uint8_t* address);
    bool BulkEndpoints(DeviceHandle handle, std::uint8_t* in, std::uint8_t* out);
    bool Refused(const char* name, RefusedDevice* out);
    void Release();

private:
    bool EnsureContext();
    void CloseDevice(OpenDevice& d);
    void Refresh();
    OpenDevice* Find(DeviceHandle handle);
    void ReportOnce(const Candidate& c, int kind, const char* format, ...);
    IoStart Submit(OpenDevice& d, Transfer& t);
    void CancelAndWait(Transfer& t);
    IoStart Immediate(Transfer& t, bool ok, std::uint32_t count);
    void ReadLanguage(OpenDevice& d);

    std::recursive_mutex mu_;
    libusb_context* ctx_ = nullptr;
    bool contextFailed_ = false;
    libusb_device** list_ = nullptr;
    std::vector<Candidate> numbered_;
    int lastIndex_ = INT_MAX;
    std::map<DeviceHandle, std::unique_ptr<OpenDevice>> open_;
    DeviceHandle nextHandle_ = 1;
    std::set<std::uint32_t> reported_;
    std::map<int, RefusedDevice> refused_;  // indexes whose last Open was denied, with the device
};

bool LibusbBackend::EnsureContext() {
    if (ctx_) return true;
    if (contextFailed_) return false;
    const int rc = libusb_init(&ctx_);
    if (rc != 0) {
        ctx_ = nullptr;
        contextFailed_ = true;
        std::string line = std::string("norvex40: USB is not available (libusb: ") + libusb_strerror(rc) + ")\n";
        CurrentServices().notices->DebugOutput(line.c_str());
        return false;
    }
    return true;
}

void LibusbBackend::Refresh() {
    numbered_.clear();
    if (list_) libusb_free_device_list(list_, 1);  // open handles keep their own reference
    list_ = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list_);
    if (n < 0) {
        list_ = nullptr;
        return;
    }
    numbered_ = Number(list_, n);
}

void LibusbBackend::ReportOnce(const Candidate& c, int kind, const char* format, ...) {
    // Once per device and kind: the presence check polls, and a user needs the line once, not
    // every second.
    const std::uint32_t key = (static_cast<std::uint32_t>(kind) << 16) | (c.bus << 8) | c.address;
    if (!reported_.insert(key).second) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CurrentServices().notices->DebugOutput((std::string("norvex40: ") + text + "\n").c_str());
}

DeviceHandle LibusbBackend::Open(const char* name) {
    const int index = ParseDeviceName(name);
    if (index < 0) return kInvalidDevice;
    std::lock_guard lock(mu_);
    if (!EnsureContext()) return kInvalidDevice;
    // The channel asks for 0, 1, 2, ... in one search: list the bus once per search.
    if (index == 0 || index <= lastIndex_ || !list_) Refresh();
    lastIndex_ = index;
    refused_.erase(index);
    if (static_cast<std::size_t>(index) >= numbered_.size()) return kInvalidDevice;
    const Candidate& c = numbered_[index];

    libusb_device_handle* h = nullptr;
    int rc = libusb_open(c.device, &h);
    if (rc == LIBUSB_ERROR_ACCESS) {
        RefusedDevice refused;
        libusb_device_descriptor dd{};
        if (libusb_get_device_descriptor(c.device, &dd) == 0) {
            refused.vendorId = dd.idVendor;
            refused.productId = dd.idProduct;
        }
        refused.bus = c.bus;
        refused.address = c.address;
        refused_[index] = refused;
        ReportOnce(c, 1, "permission denied on bus %03u device %03u: install the udev rule, see README", c.bus,
                   c.address);
        return kInvalidDevice;
    }
    if (rc != 0) {
        ReportOnce(c, 2, "cannot open the USB device on bus %03u device %03u: %s", c.bus, c.address,
                   libusb_strerror(rc));
        return kInvalidDevice;
    }
    // A kernel driver bound to the interface would keep the claim from succeeding; it is given back
    // when the interface is released.
    libusb_set_auto_detach_kernel_driver(h, 1);
    rc = libusb_claim_interface(h, c.interfaceNumber);
    if (rc == 0 && c.altSetting != 0) {
        rc = libusb_set_interface_alt_setting(h, c.interfaceNumber, c.altSetting);
        if (rc != 0) libusb_release_interface(h, c.interfaceNumber);
    }
    if (rc != 0) {
        ReportOnce(c, 3, "cannot claim interface %d of the USB device on bus %03u device %03u: %s", c.interfaceNumber,
                   c.bus, c.address, libusb_strerror(rc));
        libusb_close(h);
        return kInvalidDevice;
    }

    auto d = std::make_unique<OpenDevice>();
    d->handle = h;
    d->where = c;
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(c.device, &dd) == 0) {
        d->descriptor.usVendorId = dd.idVendor;
        d->descriptor.usProductId = dd.idProduct;
        d->descriptor.usBcdDevice = dd.bcdDevice;
    }
    const DeviceHandle handle = nextHandle_++;
    open_[handle] = std::move(d);
    return handle;
}

bool LibusbBackend::Refused(const char* name, RefusedDevice* out) {
    const int index = ParseDeviceName(name);
    std::lock_guard lock(mu_);
    const auto it = refused_.find(index);
    if (it == refused_.end()) return false;
    if (out) *out = it->second;
    return true;
}

OpenDevice* LibusbBackend::Find(DeviceHandle handle) {
    const auto it = open_.find(handle);
    return it == open_.end() ? nullptr : it->second.get();
}

void LibusbBackend::CancelAndWait(Transfer& t) {
    if (!t.inFlight) return;
    libusb_cancel_transfer(t.xfer);  // NOT_FOUND: it is completing anyway
    // The buffer belongs to the caller, who gets it back only when the device has let go of it:
    // libusb reports every cancelled transfer through its callback, normally within milliseconds.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(kCancelPatienceSeconds);
    while (!t.completed && Clock::now() < giveUp) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(ctx_, &tv, &t.completed);
    }
    if (!t.completed) {
        // Only a broken USB stack gets here. The transfer is abandoned, not freed: the record keeps
        // pointing at it so that nothing reuses the memory libusb still holds.
        t.abandoned = true;
        t.inFlight = false;
        if (t.device) t.device->inFlight.erase(&t);
        CurrentServices().notices->DebugOutput("norvex40: a USB transfer could not be cancelled; it is abandoned\n");
    }
}

void LibusbBackend::CloseDevice(OpenDevice& d) {
    while (!d.inFlight.empty()) CancelAndWait(**d.inFlight.begin());
    libusb_release_interface(d.handle, d.where.interfaceNumber);  // fails harmlessly once unplugged
    libusb_close(d.handle);
}

void LibusbBackend::Close(DeviceHandle handle) {
    std::lock_guard lock(mu_);
    OpenDevice* d = Find(handle);
    if (!d) return;
    CloseDevice(*d);
    open_.erase(handle);
}

void LibusbBackend::Release() {
    std::lock_guard lock(mu_);
    for (auto& [handle, d] : open_) CloseDevice(*d);
    open_.clear();
    numbered_.clear();
    if (list_) libusb_free_device_list(list_, 1);
    list_ = nullptr;
    lastIndex_ = INT_MAX;
    refused_.clear();
    // Joins libusb's event thread. Transfers abandoned by a broken USB stack go with the context.
    if (ctx_) libusb_exit(ctx_);
    ctx_ = nullptr;
    contextFailed_ = false;
}

bool LibusbBackend::Begin(IoRecord& record) {
    std::lock_guard lock(mu_);
    if (TransferOf(record)) End(record);  // reused without EndIo
    auto* t = new Transfer;
    t->xfer = libusb_alloc_transfer(0);
    if (!t->xfer) {
        delete t;
        return false;
    }
    const RecordState s{kRecordMagic, t};
    std::memcpy(record.state, &s, sizeof s);
    return true;
}

void LibusbBackend::End(IoRecord& record) {
    std::lock_guard lock(mu_);
    Transfer* t = TransferOf(record);
    if (!t) return;
    CancelAndWait(*t);
    if (!t->abandoned) {
        libusb_free_transfer(t->xfer);
        delete t;
    }
    std::memset(record.state, 0, sizeof record.state);
}

IoStart LibusbBackend::Submit(OpenDevice& d, Transfer& t) {
    t.completed = 0;
    t.device = &d;
    t.actual = 0;
    const int rc = libusb_submit_transfer(t.xfer);
    if (rc != 0) return IoStart::kFailed;  // NO_DEVICE once unplugged: every later transfer fails too
    t.inFlight = true;
    d.inFlight.insert(&t);
    return IoStart::kPending;
}

IoStart LibusbBackend::Immediate(Transfer& t, bool ok, std::uint32_t count) {
    t.immediate = true;
    t.immediateOk = ok;
    t.immediateCount = count;
    t.completed = 1;
    return IoStart::kCompleted;
}

void LibusbBackend::ReadLanguage(OpenDevice& d) {
    if (d.languageRead) return;
    d.languageRead = true;
    // String descriptor 0 lists the device's languages; the first one is what the still-image driver
    // reports. A device without strings answers with a stall: the language is then 0.
    unsigned char answer[4] = {};
    const int n = libusb_get_string_descriptor(d.handle, 0, 0, answer, sizeof answer);
    if (n >= 4 && answer[0] >= 4 && answer[1] == LIBUSB_DT_STRING) {
        d.descriptor.usLanguageId = static_cast<std::uint16_t>(answer[2] | (answer[3] << 8));
    }
}

IoStart LibusbBackend::IoControl(DeviceHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength,
                                 void* out, std::uint32_t outLength, IoRecord& record) {
    std::lock_guard lock(mu_);
    Transfer* t = TransferOf(record);
    OpenDevice* d = Find(handle);
    if (!t || t->inFlight || t->abandoned || !d) return IoStart::kFailed;
    t->immediate = false;
    t->controlOut = nullptr;
    t->controlOutLength = 0;

    switch (code) {
    case kIoctlReadRegisters:
    case kIoctlWriteRegisters: {
        const bool read = code == kIoctlReadRegisters;
        IoBlock block{};
        if (!in || inLength != sizeof block) return IoStart::kFailed;
        std::memcpy(&block, in, sizeof block);
        if (block.uOffset > 0xFFFF || block.uIndex > 0xFFFF || block.uLength > 0xFFFF) return IoStart::kFailed;
        const auto length = static_cast<std::uint16_t>(block.uLength);
        if (read && (length > outLength || (length > 0 && !out))) return IoStart::kFailed;
        if (!read && length > 0 && !block.pbyData) return IoStart::kFailed;
        t->control.assign(LIBUSB_CONTROL_SETUP_SIZE + length, 0);
        libusb_fill_control_setup(t->control.data(), read ? kRequestTypeIn : kRequestTypeOut,
                                  length > 1 ? kRequestMultiByte : kRequestOneByte,
                                  static_cast<std::uint16_t>(block.uOffset), static_cast<std::uint16_t>(block.uIndex),
                                  length);
        if (read) {
            t->controlOut = out;
            t->controlOutLength = length;
        } else if (length > 0) {
            std::memcpy(t->control.data() + LIBUSB_CONTROL_SETUP_SIZE, block.pbyData, length);
        }
        // No libusb time-out: the caller waits for as long as it wants and cancels.
        libusb_fill_control_transfer(t->xfer, d->handle, t->control.data(), OnTransferComplete, t, 0);
        return Submit(*d, *t);
    }
    case kIoctlGetDeviceDescriptor:
        if (!out || outLength < sizeof(DeviceDescriptor)) return IoStart::kFailed;
        ReadLanguage(*d);
        std::memcpy(out, &d->descriptor, sizeof d->descriptor);
        return Immediate(*t, true, sizeof d->descriptor);
    case kIoctlCancelIo:
        while (!d->inFlight.empty()) CancelAndWait(**d->inFlight.begin());
        return Immediate(*t, true, 0);
    case kIoctlResetPipe: {
        const bool ok = libusb_clear_halt(d->handle, d->where.epIn) == 0 &&
                        libusb_clear_halt(d->handle, d->where.epOut) == 0;
        return Immediate(*t, ok, 0);
    }
    default:
        return IoStart::kFailed;
    }
}

IoStart LibusbBackend::Bulk(DeviceHandle handle, bool read, void* buffer, std::uint32_t length, IoRecord& record) {
    std::lock_guard lock(mu_);
    Transfer* t = TransferOf(record);
    OpenDevice* d = Find(handle);
    if (!t || t->inFlight || t->abandoned || !d) return IoStart::kFailed;
    if (length > static_cast<std::uint32_t>(INT_MAX) || (length > 0 && !buffer)) return IoStart::kFailed;
    t->immediate = false;
    t->controlOut = nullptr;
    // Straight into (or out of) the caller's buffer: no copy per block.
    libusb_fill_bulk_transfer(t->xfer, d->handle, read ? d->where.epIn : d->where.epOut,
                              static_cast<unsigned char*>(buffer), static_cast<int>(length), OnTransferComplete, t, 0);
    return Submit(*d, *t);
}

bool LibusbBackend::Wait(IoRecord& record, std::uint32_t timeoutMs) {
    std::lock_guard lock(mu_);
    Transfer* t = TransferOf(record);
    if (!t) return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!t->completed) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
        libusb_handle_events_timeout_completed(ctx_, &tv, &t->completed);
    }
    return t->completed != 0;
}

bool LibusbBackend::Result(DeviceHandle handle, IoRecord& record, std::uint32_t* transferred) {
    std::lock_guard lock(mu_);
    Transfer* t = TransferOf(record);
    const bool done = t && t->completed && !t->inFlight && (t->immediate || t->device == Find(handle));
    if (!done) {
        if (transferred) *transferred = 0;
        return false;
    }
    if (t->immediate) {
        if (transferred) *transferred = t->immediateCount;
        return t->immediateOk;
    }
    // A cancelled, stalled or unplugged transfer may still have moved part of the data.
    if (transferred) *transferred = t->actual;
    return t->status == LIBUSB_TRANSFER_COMPLETED;
}

void LibusbBackend::Cancel(DeviceHandle, IoRecord& record) {
    std::lock_guard lock(mu_);
    if (Transfer* t = TransferOf(record)) CancelAndWait(*t);
}

bool LibusbBackend::Flush(DeviceHandle handle) {
    std::lock_guard lock(mu_);
    // Nothing is buffered between the library and the device: every write is a transfer of its own.
    return Find(handle) != nullptr;
}

bool LibusbBackend::Location(DeviceHandle handle, std::uint16_t* bus, std::uint8_t* address) {
    std::lock_guard lock(mu_);
    const OpenDevice* d = Find(handle);
    if (!d) return false;
    if (bus) *bus = d->where.bus;
    if (address) *address = d->where.address;
    return true;
}

bool LibusbBackend::BulkEndpoints(DeviceHandle handle, std::uint8_t* in, std::uint8_t* out) {
    std::lock_guard lock(mu_);
    const OpenDevice* d = Find(handle);
    if (!d) return false;
    if (in) *in = d->where.epIn;
    if (out) *out = d->where.epOut;
    return true;
}

// ---- PosixDeviceFiles ------------------------------------------------------------------------------

PosixDeviceFiles::PosixDeviceFiles() : backend_(std::make_unique<LibusbBackend>()) {}
PosixDeviceFiles::~PosixDeviceFiles() = default;

DeviceHandle PosixDeviceFiles::Open(const char* name) { return backend_->Open(name); }
void PosixDeviceFiles::Close(DeviceHandle device) { backend_->Close(device); }
bool PosixDeviceFiles::CreateChannelEvent() { return true; }
void PosixDeviceFiles::CloseChannelEvent() {}
bool PosixDeviceFiles::BeginIo(IoRecord& record) { return backend_->Begin(record); }
void PosixDeviceFiles::EndIo(IoRecord& record) { backend_->End(record); }
IoStart PosixDeviceFiles::StartIoControl(DeviceHandle device, std::uint32_t code, const void* in,
                                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                                         IoRecord& record) {
    return backend_->IoControl(device, code, in, inLength, out, outLength, record);
}
IoStart PosixDeviceFiles::StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) {
    return backend_->Bulk(device, true, buffer, length, record);
}
IoStart PosixDeviceFiles::StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length,
                                     IoRecord& record) {
    // libusb takes a non-const buffer for both directions; it only reads an OUT transfer's bytes.
    return backend_->Bulk(device, false, const_cast<void*>(buffer), length, record);
}
bool PosixDeviceFiles::Wait(IoRecord& record, std::uint32_t timeoutMs) { return backend_->Wait(record, timeoutMs); }
bool PosixDeviceFiles::Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) {
    return backend_->Result(device, record, transferred);
}
void PosixDeviceFiles::CancelIo(DeviceHandle device, IoRecord& record) { backend_->Cancel(device, record); }
bool PosixDeviceFiles::Flush(DeviceHandle device) { return backend_->Flush(device); }
bool PosixDeviceFiles::Location(DeviceHandle device, std::uint16_t* bus, std::uint8_t* address) {
    return backend_->Location(device, bus, address);
}
bool PosixDeviceFiles::BulkEndpoints(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) {
    return backend_->BulkEndpoints(device, in, out);
}
bool PosixDeviceFiles::Refused(const char* name, RefusedDevice* out) { return backend_->Refused(name, out); }
void PosixDeviceFiles::Release() { backend_->Release(); }

// ---- Listing ---------------------------------------------------------------------------------------

std::vector<UsbDeviceInfo> ListUsbDeviceFiles() {
    std::vector<UsbDeviceInfo> out;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return out;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n >= 0) {
        const std::vector<Candidate> numbered = Number(list, n);
        for (std::size_t i = 0; i < numbered.size(); ++i) {
            const Candidate& c = numbered[i];
            UsbDeviceInfo info;
            info.index = static_cast<int>(i);
            info.bus = c.bus;
            info.address = c.address;
            info.portPath = PortPath(c);
            libusb_device_descriptor dd{};
            if (libusb_get_device_descriptor(c.device, &dd) == 0) {
                info.vendorId = dd.idVendor;
                info.productId = dd.idProduct;
                info.bcdDevice = dd.bcdDevice;
            }
            libusb_device_handle* h = nullptr;
            if (libusb_open(c.device, &h) == 0) {
                info.accessible = true;
                unsigned char serial[128] = {};
                if (dd.iSerialNumber != 0 &&
                    libusb_get_string_descriptor_ascii(h, dd.iSerialNumber, serial, sizeof serial - 1) > 0) {
                    info.serial = reinterpret_cast<char*>(serial);
                }
                libusb_close(h);
            }
            out.push_back(std::move(info));
        }
        libusb_free_device_list(list, 1);
    }
    libusb_exit(ctx);
    return out;
}

}  // namespace n40::platform
