// The USB trace recorder: every transfer through the device files in force becomes a usbmon
// submission and completion in a pcap file, as a Linux USB capture shows them.
#include "platform/usb_trace.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/private_files.h"
#include "platform/usbmon_format.h"

namespace n40::platform {
namespace {

// The device index N of "\\.\usbscanN", or -1.
int IndexOfName(const char* name) {
    if (!name) return -1;
    // Only the digits that end the name are read, at most four of them, and what precedes them is
    // not checked: "usbscan12" gives 12, while "usbscan" and "usbscan200" both give -1. The limit
    // of 127 keeps index + 1, which Open uses as an address, within one byte.
    const std::size_t length = std::strlen(name);
    std::size_t digits = 0;
    while (digits < length && digits < 4 && name[length - 1 - digits] >= '0' && name[length - 1 - digits] <= '9') {
        ++digits;
    }
    if (digits == 0) return -1;
    int value = 0;
    for (std::size_t i = length - digits; i < length; ++i) value = value * 10 + (name[i] - '0');
    return value <= 127 ? value : -1;
}

// Lays out the eight bytes of a USB control setup packet: request type, request, then value, index
// and length as 16-bit fields at offsets 2, 4 and 6. Callers must pass values that already fit;
// StartIoControl checks its 32-bit fields before narrowing them.
void MakeSetup(std::uint8_t* setup, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
               std::uint16_t index, std::uint16_t length) {
    setup[0] = requestType;
    setup[1] = request;
    usbmon::Put16(setup + 2, value);
    usbmon::Put16(setup + 4, index);
    usbmon::Put16(setup + 6, length);
}

}  // namespace

bool TracingDeviceFiles::Start(const std::string& path, std::string* why) {
    std::lock_guard lock(mu_);
    // Stop takes mu_ again while it is held here, which works only because the mutex is recursive.
    if (file_) Stop();
    std::FILE* file = OpenPrivateFileForWriting(path);
    if (!file) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    // The array starts zeroed and bytes 8 to 15 are left that way: they are the pcap header's time
    // zone and accuracy fields. The 2 and 4 are the pcap format version, 2.4.
    std::uint8_t header[usbmon::kPcapFileHeaderSize] = {};
    usbmon::Put32(header, usbmon::kPcapMagicMicroseconds);
    usbmon::Put16(header + 4, 2);
    usbmon::Put16(header + 6, 4);
    usbmon::Put32(header + 16, usbmon::kSnapLength);
    usbmon::Put32(header + 20, usbmon::kLinkTypeUsbLinuxMmapped);
    if (std::fwrite(header, sizeof header, 1, file) != 1 || std::fflush(file) != 0) {
        // The reason is read before fclose, which may change errno.
        if (why) *why = std::strerror(errno);
        std::fclose(file);
        return false;
    }
    // The recorder's state changes only once the header is written out, so a failed Start leaves
    // file_ null and the device calls pass through unrecorded. nextId_ is not reset, so transfer
    // ids keep rising from one trace to the next.
    file_ = file;
    path_ = path;
    reported_ = false;
    // A device opened before this point has no entry any more, so its transfers are forwarded
    // without being recorded until it is opened again.
    open_.clear();
    inFlight_.clear();
    // Events carry the wall-clock time of the start plus the time of the clock in force since then, so
    // that a simulated session shows its modelled timing.
    wallStartUs_ = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
    elapsedUs_ = 0;
    lastClockUs_ = 0;
    return true;
}

void TracingDeviceFiles::Stop() {
    std::lock_guard lock(mu_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    // Transfers still pending lose their entry: the closed trace shows their submission without a
    // completion, and a trace started later does not receive a completion whose submission it
    // never held.
    inFlight_.clear();
}

void TracingDeviceFiles::SetInner(DeviceFiles* inner) {
    // The pointer is borrowed, not owned, and the forwarding methods use it without a null check.
    // It must therefore be set before the recorder is put in force, as StartTrace in services.cpp
    // does.
    std::lock_guard lock(mu_);
    inner_ = inner;
}

DeviceFiles* TracingDeviceFiles::Inner() {
    std::lock_guard lock(mu_);
    return inner_;
}

// Adds up only the forward steps of the clock, so event times never run backwards, even when the
// clock is replaced by one with a lower reading. Readings of 500, 800, 300 and 350 give elapsed
// times of 0, 300, 300 and 350.
std::uint64_t TracingDeviceFiles::NowUs() {
    const std::uint64_t now = SystemClock().Microseconds();
    if (lastClockUs_ != 0 && now > lastClockUs_) elapsedUs_ += now - lastClockUs_;
    // Zero in lastClockUs_ means that no reading has been taken yet, so a real reading of 0 is
    // stored as 1.
    lastClockUs_ = now == 0 ? 1 : now;
    return wallStartUs_ + elapsedUs_;
}

// Gives up the trace but not the session: with file_ null, WriteEvent returns at once and
// transfers go on to the inner device files. reported_ limits the notice to one for each
// successful Start.
void TracingDeviceFiles::Failed(const char* what) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (reported_) return;
    reported_ = true;
    const std::string line = "norvex40: USB trace " + path_ + ": " + what + ": the session goes on without it";
    CurrentServices().notices->DebugOutput(line.c_str());
}

// Writes one pcap record: record header, usbmon header, then `captured` bytes of data. `length` is
// what the transfer asked for or moved, `captured` what the record really holds. A 512-byte read
// is submitted with length 512 and captured 0, and its bytes come with the completion. `data` may
// be null when `captured` is 0.
void TracingDeviceFiles::WriteEvent(std::uint8_t type, const InFlight& flight, bool withSetup, std::int32_t status,
                                    std::uint32_t length, const std::uint8_t* data, std::uint32_t captured) {
    if (!file_) return;
    const std::uint64_t now = NowUs();
    std::uint8_t header[usbmon::kPcapRecordHeaderSize + usbmon::kHeaderSize] = {};
    std::uint8_t* pcap = header;
    std::uint8_t* mon = header + usbmon::kPcapRecordHeaderSize;
    // Time is split into seconds and microseconds: 5250000 becomes 5 and 250000. The usbmon header
    // below repeats the same instant, so `now` is read once for both.
    usbmon::Put32(pcap, static_cast<std::uint32_t>(now / 1000000));
    usbmon::Put32(pcap + 4, static_cast<std::uint32_t>(now % 1000000));
    usbmon::Put32(pcap + 8, static_cast<std::uint32_t>(usbmon::kHeaderSize + captured));
    usbmon::Put32(pcap + 12, static_cast<std::uint32_t>(usbmon::kHeaderSize + captured));
    usbmon::Put64(mon + usbmon::kOffId, flight.id);
    mon[usbmon::kOffType] = type;
    // Descriptor and pipe-reset flights count as control transfers too, because WriteComposite
    // passes on their `what` unchanged.
    mon[usbmon::kOffXferType] = flight.what == What::kBulk ? usbmon::kXferBulk : usbmon::kXferControl;
    mon[usbmon::kOffEndpoint] = flight.endpoint;
    mon[usbmon::kOffDevice] = flight.where.address;
    usbmon::Put16(mon + usbmon::kOffBus, flight.where.bus);
    // In both flag bytes zero means present: the setup bytes are valid, or data follows. Otherwise
    // a character marks the absence, for data '<' on a submission and '>' on the other events.
    mon[usbmon::kOffFlagSetup] = withSetup ? 0 : '-';
    mon[usbmon::kOffFlagData] = captured > 0 ? 0 : (type == usbmon::kEventSubmit ? '<' : '>');
    usbmon::Put64(mon + usbmon::kOffSeconds, now / 1000000);
    usbmon::Put32(mon + usbmon::kOffMicros, static_cast<std::uint32_t>(now % 1000000));
    usbmon::Put32(mon + usbmon::kOffStatus, static_cast<std::uint32_t>(status));
    usbmon::Put32(mon + usbmon::kOffLength, length);
    usbmon::Put32(mon + usbmon::kOffCaptured, captured);
    if (withSetup) std::memcpy(mon + usbmon::kOffSetup, flight.setup, 8);
    usbmon::Put32(mon + usbmon::kOffXferFlags, flight.in ? usbmon::kUrbDirIn : 0);
    // Written through at once: a session that ends in a crash keeps its trace up to the last event.
    const bool ok = std::fwrite(header, sizeof header, 1, file_) == 1 &&
                    (captured == 0 || std::fwrite(data, captured, 1, file_) == 1) && std::fflush(file_) == 0;
    if (!ok) Failed(std::strerror(errno));
}

// The standard request that an I/O control answered without a vendor request stands for, with its
// own submission and completion.
void TracingDeviceFiles::WriteComposite(const InFlight& flight, const std::uint8_t* setup, bool ok,
                                        const std::uint8_t* data, std::uint32_t length) {
    InFlight part = flight;
    // Each request gets its own id, since one I/O control can stand for two requests and an id
    // pairs a submission with its completion. The id given to the flight in StartIoControl is
    // never written for these, so gaps in the numbering are normal.
    part.id = nextId_++;
    std::memcpy(part.setup, setup, 8);
    part.in = (setup[0] & usbmon::kDirIn) != 0;
    part.endpoint = part.in ? usbmon::kControlInEndpoint : usbmon::kControlOutEndpoint;
    const std::uint16_t asked = usbmon::Get16(setup + 6);
    // Both events are written back to back once the outcome is known, so their times do not show
    // how long the I/O control took. The submission's length comes from the setup packet, the
    // completion's from what was moved, or 0 after a failure.
    WriteEvent(usbmon::kEventSubmit, part, true, 0, asked, nullptr, 0);
    const std::uint32_t moved = ok ? length : 0;
    WriteEvent(usbmon::kEventComplete, part, false, ok ? usbmon::kStatusOk : usbmon::kStatusStall, moved, data,
               part.in ? moved : 0);
}

void TracingDeviceFiles::Finish(InFlight& f, bool ok, std::uint32_t count) {
    switch (f.what) {
    case What::kControl:
    case What::kBulk: {
        // The count is capped at the requested length because that many bytes are then read from
        // the caller's buffer: a count of 600 for a 512-byte read records 512.
        if (count > f.length) count = f.length;
        // Success wins over cancellation: a transfer that finished before its cancel took effect
        // is recorded as completed. Only a failed one is shown as reset if cancelled, or as
        // stalled if not.
        const std::int32_t status = ok ? usbmon::kStatusOk : f.cancelled ? usbmon::kStatusReset : usbmon::kStatusStall;
        WriteEvent(usbmon::kEventComplete, f, false, status, count, f.in ? f.data : nullptr, f.in ? count : 0);
        break;
    }
    case What::kDescriptor: {
        DeviceDescriptor d{};
        if (ok && count >= sizeof d && f.data) std::memcpy(&d, f.data, sizeof d);
        // The driver's answer holds only some of the fields, so an 18-byte USB device descriptor
        // is rebuilt around them: USB 2.0 and a 64-byte control packet are fixed values, and the
        // string indexes stay 0.
        std::uint8_t device[usbmon::kDeviceDescriptorSize] = {18, 1, 0x00, 0x02, 0, 0, 0, 64};
        usbmon::Put16(device + 8, d.usVendorId);
        usbmon::Put16(device + 10, d.usProductId);
        usbmon::Put16(device + 12, d.usBcdDevice);
        device[17] = 1;  // one configuration
        const bool whole = ok && count >= sizeof d;
        WriteComposite(f, usbmon::kSetupDeviceDescriptor, whole, device, sizeof device);
        // A failed or short answer yields one stalled descriptor request and no language request,
        // as no language id was received.
        if (!whole) break;
        // A device without strings has no language: its string descriptor 0 stalls.
        const std::uint8_t languages[4] = {4, 3, static_cast<std::uint8_t>(d.usLanguageId),
                                           static_cast<std::uint8_t>(d.usLanguageId >> 8)};
        WriteComposite(f, usbmon::kSetupLanguages, d.usLanguageId != 0, languages, sizeof languages);
        break;
    }
    case What::kResetPipe: {
        // Clearing the halt of both bulk endpoints.
        std::uint8_t setup[8];
        // The I/O control gives one result for the whole pipe reset, so both endpoints are
        // recorded with that same outcome.
        for (const std::uint8_t endpoint : {f.where.bulkIn, f.where.bulkOut}) {
            MakeSetup(setup, 0x02, 0x01, 0, endpoint, 0);
            WriteComposite(f, setup, ok, nullptr, 0);
        }
        break;
    }
    }
}

// Takes the result of starting a transfer and either closes its record now or parks it. A refusal
// or an immediate completion is written here; a pending transfer is kept under the address of its
// IoRecord until FinishPending collects it. Submissions of control and bulk transfers must already
// be written, or the completion would come first in the file.
IoStart TracingDeviceFiles::Started(IoStart start, InFlight f, IoRecord& record) {
    // An entry left under the same record address belongs to an earlier transfer and must not be
    // taken for this one.
    inFlight_.erase(&record);
    if (f.what == What::kControl || f.what == What::kBulk) {
        if (start == IoStart::kFailed) {
            // Refused before it reached the bus: a submission error.
            WriteEvent(usbmon::kEventError, f, f.what == What::kControl, usbmon::kStatusNoDevice, f.length, nullptr, 0);
            return start;
        }
    } else if (start == IoStart::kFailed) {
        Finish(f, false, 0);
        return start;
    }
    if (start == IoStart::kCompleted) {
        std::uint32_t count = 0;
        const bool ok = inner_->Result(f.device, record, &count);
        Finish(f, ok, count);
        return start;
    }
    inFlight_[&record] = f;
    return start;
}

// Writes the completion of the transfer parked under this record, if there is one. It runs before
// the record is reused, ended or asked for its result, while the caller's buffer can still be
// read. The entry is removed, so a transfer is completed once in the trace however often its
// result is asked for.
void TracingDeviceFiles::FinishPending(IoRecord& record) {
    const auto it = inFlight_.find(&record);
    if (it == inFlight_.end()) return;
    std::uint32_t count = 0;
    const bool ok = inner_->Result(it->second.device, record, &count);
    // Copied first, because erasing the entry destroys the flight that `it` refers to.
    InFlight f = it->second;
    inFlight_.erase(it);
    Finish(f, ok, count);
}

DeviceHandle TracingDeviceFiles::Open(const char* name) {
    std::lock_guard lock(mu_);
    const DeviceHandle device = inner_->Open(name);
    if (device == kInvalidDevice) return device;
    Where where;
    if (!inner_->Location(device, &where.bus, &where.address)) {
        // A device on no real bus (the simulated scanner's): bus 0, address index + 1.
        const int index = IndexOfName(name);
        where.bus = 0;
        where.address = static_cast<std::uint8_t>(index < 0 ? 0 : index + 1);
    }
    if (!inner_->BulkEndpoints(device, &where.bulkIn, &where.bulkOut)) {
        where.bulkIn = usbmon::kBulkInEndpoint;
        where.bulkOut = usbmon::kBulkOutEndpoint;
    }
    // Kept even when no file is open; recording needs both this entry and an open file.
    open_[device] = where;
    return device;
}

void TracingDeviceFiles::Close(DeviceHandle device) {
    std::lock_guard lock(mu_);
    inner_->Close(device);
    open_.erase(device);
}

bool TracingDeviceFiles::CreateChannelEvent() {
    std::lock_guard lock(mu_);
    return inner_->CreateChannelEvent();
}

void TracingDeviceFiles::CloseChannelEvent() {
    std::lock_guard lock(mu_);
    inner_->CloseChannelEvent();
}

bool TracingDeviceFiles::BeginIo(IoRecord& record) {
    std::lock_guard lock(mu_);
    // The old outcome has to be fetched before the inner device files prepare the record for
    // another transfer.
    FinishPending(record);
    return inner_->BeginIo(record);
}

void TracingDeviceFiles::EndIo(IoRecord& record) {
    std::lock_guard lock(mu_);
    FinishPending(record);
    inner_->EndIo(record);
}

IoStart TracingDeviceFiles::StartIoControl(DeviceHandle device, std::uint32_t code, const void* in,
                                           std::uint32_t inLength, void* out, std::uint32_t outLength,
                                           IoRecord& record) {
    std::lock_guard lock(mu_);
    FinishPending(record);
    const auto where = open_.find(device);
    const bool traced = file_ && where != open_.end();
    InFlight f;
    if (traced) {
        f.id = nextId_++;
        f.device = device;
        // The flight holds its own copy of the location, so its completion does not depend on the
        // entry in open_.
        f.where = where->second;
    }
    // Every path forwards the call to the inner device files exactly once: a case either returns
    // with that result or breaks to the plain call at the end. A request that cannot be shown as a
    // USB transfer is thus still carried out, only not recorded.
    switch (code) {
    case kIoctlReadRegisters:
    case kIoctlWriteRegisters: {
        IoBlock block{};
        if (!traced || !in || inLength != sizeof block) break;
        std::memcpy(&block, in, sizeof block);
        // The setup packet has 16 bits for each of these, so a larger value cannot be shown in it.
        if (block.uOffset > 0xFFFF || block.uIndex > 0xFFFF || block.uLength > 0xFFFF) break;
        f.in = code == kIoctlReadRegisters;
        f.endpoint = f.in ? usbmon::kControlInEndpoint : usbmon::kControlOutEndpoint;
        f.length = block.uLength;
        if (f.in && f.length > outLength) break;  // refused below the seam: nothing goes out
        // The type byte marks a vendor request to the device, 0xC0 for reading and 0x40 for
        // writing. The request number depends on the length: a 2-byte read gives 0xC0, 0x04, a
        // 1-byte write 0x40, 0x0C.
        MakeSetup(f.setup, f.in ? 0xC0 : 0x40, f.length > 1 ? 0x04 : 0x0C, static_cast<std::uint16_t>(block.uOffset),
                  static_cast<std::uint16_t>(block.uIndex), static_cast<std::uint16_t>(f.length));
        f.data = f.in ? static_cast<const std::uint8_t*>(out) : nullptr;
        const IoStart start = inner_->StartIoControl(device, code, in, inLength, out, outLength, record);
        // The submission is written only after the inner start, because a refused transfer gets a
        // single error event from Started instead.
        if (start != IoStart::kFailed) {
            WriteEvent(usbmon::kEventSubmit, f, true, 0, f.length, f.in ? nullptr : block.pbyData,
                       f.in || !block.pbyData ? 0 : f.length);
        }
        return Started(start, f, record);
    }
    case kIoctlGetDeviceDescriptor:
        if (!traced) break;
        // No submission is written here: Finish makes up the standard requests from the answer
        // once that is known.
        f.what = What::kDescriptor;
        f.in = true;
        f.data = static_cast<const std::uint8_t*>(out);
        f.length = outLength;
        return Started(inner_->StartIoControl(device, code, in, inLength, out, outLength, record), f, record);
    case kIoctlResetPipe:
        if (!traced) break;
        f.what = What::kResetPipe;
        return Started(inner_->StartIoControl(device, code, in, inLength, out, outLength, record), f, record);
    default:
        break;  // cancelling the device's transfers reaches no device
    }
    return inner_->StartIoControl(device, code, in, inLength, out, outLength, record);
}

IoStart TracingDeviceFiles::StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) {
    std::lock_guard lock(mu_);
    FinishPending(record);
    const auto where = open_.find(device);
    if (!file_ || where == open_.end()) return inner_->StartRead(device, buffer, length, record);
    InFlight f;
    f.what = What::kBulk;
    f.id = nextId_++;
    f.device = device;
    f.where = where->second;
    f.endpoint = f.where.bulkIn;
    f.in = true;
    f.data = static_cast<const std::uint8_t*>(buffer);
    f.length = length;
    const IoStart start = inner_->StartRead(device, buffer, length, record);
    // A transfer that completes inside the inner call has both its events stamped after that call.
    // The buffer holds nothing yet as far as the trace is concerned, so the submission carries the
    // length alone.
    if (start != IoStart::kFailed) WriteEvent(usbmon::kEventSubmit, f, false, 0, length, nullptr, 0);
    return Started(start, f, record);
}

IoStart TracingDeviceFiles::StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length,
                                       IoRecord& record) {
    std::lock_guard lock(mu_);
    FinishPending(record);
    const auto where = open_.find(device);
    if (!file_ || where == open_.end()) return inner_->StartWrite(device, buffer, length, record);
    InFlight f;
    f.what = What::kBulk;
    f.id = nextId_++;
    f.device = device;
    f.where = where->second;
    f.endpoint = f.where.bulkOut;
    f.length = length;
    const IoStart start = inner_->StartWrite(device, buffer, length, record);
    // The caller's buffer stays valid until the transfer is over: the submission shows its bytes.
    if (start != IoStart::kFailed) {
        WriteEvent(usbmon::kEventSubmit, f, false, 0, length, static_cast<const std::uint8_t*>(buffer),
                   buffer ? length : 0);
    }
    return Started(start, f, record);
}

bool TracingDeviceFiles::Wait(IoRecord& record, std::uint32_t timeoutMs) {
    std::lock_guard lock(mu_);
    // Waiting writes nothing and leaves the flight parked, so a transfer that outlasts the timeout
    // still gets its completion later, through FinishPending.
    return inner_->Wait(record, timeoutMs);
}

bool TracingDeviceFiles::Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) {
    std::lock_guard lock(mu_);
    // For a parked transfer the inner device files are asked twice, once for the trace and once
    // for the caller, so they must give the outcome of a finished transfer repeatedly.
    FinishPending(record);
    return inner_->Result(device, record, transferred);
}

void TracingDeviceFiles::CancelIo(DeviceHandle device, IoRecord& record) {
    std::lock_guard lock(mu_);
    inner_->CancelIo(device, record);
    const auto it = inFlight_.find(&record);
    // Only marks the flight; the completion waits until the outcome is fetched, since the cancel
    // may come too late to stop the transfer.
    if (it != inFlight_.end()) it->second.cancelled = true;
}

bool TracingDeviceFiles::Flush(DeviceHandle device) {
    std::lock_guard lock(mu_);
    return inner_->Flush(device);
}

bool TracingDeviceFiles::Location(DeviceHandle device, std::uint16_t* bus, std::uint8_t* address) {
    std::lock_guard lock(mu_);
    return inner_->Location(device, bus, address);
}

bool TracingDeviceFiles::BulkEndpoints(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) {
    std::lock_guard lock(mu_);
    return inner_->BulkEndpoints(device, in, out);
}

bool TracingDeviceFiles::Refused(const char* name, RefusedDevice* out) {
    std::lock_guard lock(mu_);
    return inner_->Refused(name, out);
}

}  // namespace n40::platform
