// The USB channel: device search by vendor and product ID, vendor requests, bulk and memory transfers.
#include "usb/usb_channel.h"

#include <cstdio>
#include <cstring>

namespace n40 {

namespace {

using platform::IoRecord;
using platform::IoStart;

// Selects which of the three device-file start calls Overlapped makes; the completion path after
// it is the same for all of them.
enum class Op { kRead, kWrite, kIoControl };

// A read fills only out and outLength, a write only in and inLength, and an I/O control may use
// every field. Whatever an operation does not set keeps its null or zero default.
struct IoArgs {
    Op op;
    std::uint32_t code = 0;
    const void* in = nullptr;
    std::uint32_t inLength = 0;
    void* out = nullptr;
    std::uint32_t outLength = 0;
};

// One overlapped transfer: issue it, wait at most 6000 ms, take the result. A transfer that timed out
// is cancelled and waited for before its buffers and record go out of scope.
int Overlapped(platform::DeviceHandle device, const IoArgs& args, std::uint32_t* transferred) {
    // Cleared first so that the early returns below, where nothing was started, report 0 bytes and
    // not the caller's old value.
    if (transferred) *transferred = 0;
    platform::DeviceFiles& files = platform::Devices();
    IoRecord record;
    if (!files.BeginIo(record)) return 0;

    IoStart start = IoStart::kFailed;
    switch (args.op) {
        case Op::kRead: start = files.StartRead(device, args.out, args.outLength, record); break;
        case Op::kWrite: start = files.StartWrite(device, args.in, args.inLength, record); break;
        case Op::kIoControl:
            start = files.StartIoControl(device, args.code, args.in, args.inLength, args.out, args.outLength, record);
            break;
    }
    // The record was begun but no transfer is running, so it is ended without asking for a result.
    if (start == IoStart::kFailed) {
        files.EndIo(record);
        return 0;
    }
    // Only a pending start needs the wait; one that completed at once goes straight to its result.
    if (start == IoStart::kPending && !files.Wait(record, kTransferTimeoutMs)) {
        files.CancelIo(device, record);
        // A transfer that timed out may have moved part of its data before it was cancelled.
        std::uint32_t moved = 0;
        // The return value is ignored because the call fails either way; only the byte count is
        // wanted. This has to come before EndIo, while the record is still in use.
        files.Result(device, record, &moved);
        files.EndIo(record);
        if (transferred) *transferred = moved;
        return 0;
    }
    std::uint32_t count = 0;
    // The outcome is kept in a local because the record is ended before returning. The count is
    // not compared with the requested length, so a short transfer still returns 1; callers that
    // care must look at the count.
    const bool ok = files.Result(device, record, &count);
    files.EndIo(record);
    if (transferred) *transferred = count;
    return ok ? 1 : 0;
}

// Maps a vendor request onto the driver's record. The record holds only the pointer, so the data
// must stay alive until the request ends; the callers here wait for it, which is why stack buffers
// are enough.
platform::IoBlock MakeBlock(std::uint16_t value, std::uint16_t index, std::uint16_t length, std::uint8_t* data) {
    platform::IoBlock block{};
    block.uOffset = value;
    block.uLength = length;
    block.pbyData = data;
    block.uIndex = index;
    return block;
}

}  // namespace

int UsbOverlappedWrite(platform::DeviceHandle device, const void* buffer, std::uint32_t length,
                       std::uint32_t* transferred) {
    IoArgs args{Op::kWrite};
    args.in = buffer;
    args.inLength = length;
    return Overlapped(device, args, transferred);
}

int UsbOverlappedRead(platform::DeviceHandle device, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
    IoArgs args{Op::kRead};
    args.out = buffer;
    args.outLength = length;
    return Overlapped(device, args, transferred);
}

int UsbOverlappedIoControl(platform::DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                           void* out, std::uint32_t outLength, std::uint32_t* returned) {
    IoArgs args{Op::kIoControl};
    args.code = code;
    args.in = in;
    args.inLength = inLength;
    args.out = out;
    args.outLength = outLength;
    return Overlapped(device, args, returned);
}

// Can be called repeatedly: each resource is marked as gone once released, so a second call
// releases nothing. Open and the destructor both rely on this.
int UsbChannel::Close() {
    // The device files are asked for only when there is something to close: asking chooses the
    // services, which must not happen first while the library is unloaded.
    if (device_ != platform::kInvalidDevice) {
        platform::Devices().Close(device_);
        device_ = platform::kInvalidDevice;
    }
    if (hasEvent_) {
        platform::Devices().CloseChannelEvent();
        hasEvent_ = false;
    }
    index_ = -1;
    descriptor_ = {};
    return 1;
}

// The array reference keeps the size 32 visible to sizeof. The longest name in the search, for
// index 127, takes 14 characters and the terminator.
void UsbDeviceFileName(int index, char (&name)[32]) {
    std::snprintf(name, sizeof name, "%s%d", "\\\\.\\usbscan", index);
}

// On success the handle is returned still open and belongs to the caller. If the file does not
// open, the descriptor is left untouched.
platform::DeviceHandle UsbProbeDevice(int index, platform::DeviceDescriptor* descriptor) {
    platform::DeviceFiles& files = platform::Devices();
    char name[32];
    UsbDeviceFileName(index, name);
    const platform::DeviceHandle device = files.Open(name);
    if (device == platform::kInvalidDevice) return device;

    // Probe: the bus-speed status byte.
    std::uint8_t status = 0;
    platform::IoBlock probe = MakeBlock(kReqReadRegs, 0, 1, &status);
    // The record starts zeroed, so a short answer cannot leave stale IDs behind.
    *descriptor = {};
    // The status value itself is not examined; it only matters that the device answers. A failed
    // first request skips the second, and either failure closes the handle here.
    if (!UsbOverlappedIoControl(device, platform::kIoctlReadRegisters, &probe, sizeof probe, &status, 1, nullptr) ||
        !UsbOverlappedIoControl(device, platform::kIoctlGetDeviceDescriptor, descriptor, sizeof *descriptor,
                                descriptor, sizeof *descriptor, nullptr)) {
        files.Close(device);
        return platform::kInvalidDevice;
    }
    return device;
}

int UsbChannel::Open(std::uint16_t vendorId, std::uint16_t productId, int pinned) {
    Close();
    platform::DeviceFiles& files = platform::Devices();
    // A negative pin searches 0 to 127; a pin of 5 makes both bounds 5, so the loop tries that one
    // index.
    const int first = pinned < 0 ? 0 : pinned;
    const int last = pinned < 0 ? kUsbScanNames - 1 : pinned;
    for (int n = first; n <= last; ++n) {
        platform::DeviceDescriptor descriptor{};
        const platform::DeviceHandle device = UsbProbeDevice(n, &descriptor);
        if (device == platform::kInvalidDevice) continue;
        // Both IDs must match. The probe handed over an open handle, so a rejected device is
        // closed before the next index is tried.
        if (descriptor.usVendorId != vendorId || descriptor.usProductId != productId) {
            files.Close(device);
            continue;
        }
        // The members are set only after a match, so a search that finds nothing leaves the
        // channel in the state Close gave it.
        device_ = device;
        index_ = n;
        descriptor_ = descriptor;
        // A failure to create the event does not fail Open; the flag only tells Close whether
        // there is one to release.
        hasEvent_ = files.CreateChannelEvent();
        return 1;
    }
    return 0;
}

int UsbChannel::WriteRegisters(std::uint16_t value, std::uint16_t index, std::uint16_t length,
                               const std::uint8_t* data) {
    // The driver reads the bytes through the record's data pointer; it never writes them.
    platform::IoBlock block = MakeBlock(value, index, length, const_cast<std::uint8_t*>(data));
    return UsbOverlappedIoControl(device_, platform::kIoctlWriteRegisters, &block, sizeof block, nullptr, 0, nullptr);
}

// The buffer is named twice, in the record and as the control's output, and length must be its
// size in both places.
int UsbChannel::ReadRegisters(std::uint16_t value, std::uint16_t index, std::uint16_t length, std::uint8_t* data) {
    platform::IoBlock block = MakeBlock(value, index, length, data);
    return UsbOverlappedIoControl(device_, platform::kIoctlReadRegisters, &block, sizeof block, data, length, nullptr);
}

int UsbChannel::BulkWrite(const std::uint8_t* data, std::uint32_t length) {
    return UsbOverlappedWrite(device_, data, length, nullptr);
}

int UsbChannel::BulkRead(std::uint8_t* data, std::uint32_t length) {
    return UsbOverlappedRead(device_, data, length, nullptr);
}

int UsbChannel::BulkReadCounted(std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred) {
    return UsbOverlappedRead(device_, data, length, transferred);
}

// Sends the 8-byte header that must precede the bulk transfer: address, then length, each lowest
// byte first whatever the host's byte order. Address 0x10000000 becomes 00 00 00 10 and length
// 0x200 becomes 00 02 00 00. Direction is 1 for a write to the device and 0 for a read.
int UsbChannel::AnnounceMemoryTransfer(std::uint16_t direction, std::uint32_t chipAddress, std::uint32_t length) {
    std::uint8_t header[8];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(chipAddress >> (8 * i));
        header[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return WriteRegisters(kReqMemoryTransfer, direction, sizeof header, header);
}

int UsbChannel::WriteMemory(std::uint32_t chipAddress, const std::uint8_t* data, std::uint32_t length) {
    if (!AnnounceMemoryTransfer(1, chipAddress, length)) return 0;
    return BulkWrite(data, length);
}

// Drops the count, so a caller that must detect short data needs ReadImageDataCounted.
int UsbChannel::ReadImageData(std::uint8_t* data, std::uint32_t length) {
    std::uint32_t transferred = 0;
    return ReadImageDataCounted(data, length, &transferred);
}

int UsbChannel::ReadImageDataCounted(std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred) {
    // Needed here as well, since a failed announcement returns before the bulk read would clear
    // the count.
    if (transferred) *transferred = 0;
    if (!AnnounceMemoryTransfer(0, kImageOutputAddress, length)) return 0;
    return BulkReadCounted(data, length, transferred);
}

// A nonzero flush flushes the device file before the request goes out. Its outcome is not checked;
// the return value speaks for the request alone.
int UsbChannel::SendResetRequest(int flush) {
    if (flush) platform::Devices().Flush(device_);
    const std::uint8_t one = 0x01;
    return WriteRegisters(kReqResetRequest, 0, 1, &one);
}

}  // namespace n40
