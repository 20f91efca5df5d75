// The USB channel: device search by vendor and product ID, vendor requests, bulk and memory transfers.
#include "usb/usb_channel.h"

#include <cstdio>
#include <cstring>

namespace n40 {

UsbChannel g_usb;

namespace {

using platform::IoRecord;
using platform::IoStart;

enum class Op { kRead, kWrite, kIoControl };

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
    if (start == IoStart::kFailed) {
        files.EndIo(record);
        return 0;
    }
    if (start == IoStart::kPending && !files.Wait(record, kTransferTimeoutMs)) {
        files.CancelIo(device, record);
        // A transfer that timed out may have moved part of its data before it was cancelled.
        std::uint32_t moved = 0;
        files.Result(device, record, &moved);
        files.EndIo(record);
        if (transferred) *transferred = moved;
        return 0;
    }
    std::uint32_t count = 0;
    const bool ok = files.Result(device, record, &count);
    files.EndIo(record);
    if (transferred) *transferred = count;
    return ok ? 1 : 0;
}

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

int UsbCloseDevice() {
    // The device files are asked for only when there is something to close: asking chooses the
    // services, which must not happen first while the library is unloaded.
    if (g_usb.device != platform::kInvalidDevice) {
        platform::Devices().Close(g_usb.device);
        g_usb.device = platform::kInvalidDevice;
    }
    if (g_usb.hasEvent) {
        platform::Devices().CloseChannelEvent();
        g_usb.hasEvent = false;
    }
    g_usb.index = -1;
    g_usb.descriptor = {};
    return 1;
}

void UsbDeviceFileName(int index, char (&name)[32]) {
    std::snprintf(name, sizeof name, "%s%d", "\\\\.\\usbscan", index);
}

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
    if (!UsbOverlappedIoControl(device, platform::kIoctlReadRegisters, &probe, sizeof probe, &status, 1, nullptr) ||
        !UsbOverlappedIoControl(device, platform::kIoctlGetDeviceDescriptor, descriptor, sizeof *descriptor,
                                descriptor, sizeof *descriptor, nullptr)) {
        files.Close(device);
        return platform::kInvalidDevice;
    }
    return device;
}

int UsbPinDevice(int index) {
    if (index < -1 || index >= kUsbScanNames) return 0;
    g_usb.pinned = index;
    return 1;
}

int UsbOpenDevice(std::uint16_t vendorId, std::uint16_t productId) {
    UsbCloseDevice();
    platform::DeviceFiles& files = platform::Devices();
    const int first = g_usb.pinned < 0 ? 0 : g_usb.pinned;
    const int last = g_usb.pinned < 0 ? kUsbScanNames - 1 : g_usb.pinned;
    for (int n = first; n <= last; ++n) {
        platform::DeviceDescriptor descriptor{};
        const platform::DeviceHandle device = UsbProbeDevice(n, &descriptor);
        if (device == platform::kInvalidDevice) continue;
        if (descriptor.usVendorId != vendorId || descriptor.usProductId != productId) {
            files.Close(device);
            continue;
        }
        g_usb.device = device;
        g_usb.index = n;
        g_usb.descriptor = descriptor;
        g_usb.hasEvent = files.CreateChannelEvent();
        return 1;
    }
    return 0;
}

int AsicOpen(std::uint16_t vendorId, std::uint16_t productId) { return UsbOpenDevice(vendorId, productId); }
int AsicClose() { return UsbCloseDevice(); }

int UsbWriteRegisters(std::uint16_t value, std::uint16_t index, std::uint16_t length, const std::uint8_t* data) {
    // The driver reads the bytes through the record's data pointer; it never writes them.
    platform::IoBlock block = MakeBlock(value, index, length, const_cast<std::uint8_t*>(data));
    return UsbOverlappedIoControl(g_usb.device, platform::kIoctlWriteRegisters, &block, sizeof block, nullptr, 0,
                                  nullptr);
}

int UsbReadRegisters(std::uint16_t value, std::uint16_t index, std::uint16_t length, std::uint8_t* data) {
    platform::IoBlock block = MakeBlock(value, index, length, data);
    return UsbOverlappedIoControl(g_usb.device, platform::kIoctlReadRegisters, &block, sizeof block, data, length,
                                  nullptr);
}

int UsbBulkWrite(const std::uint8_t* data, std::uint32_t length) {
    return UsbOverlappedWrite(g_usb.device, data, length, nullptr);
}

int UsbBulkRead(std::uint8_t* data, std::uint32_t length) {
    return UsbOverlappedRead(g_usb.device, data, length, nullptr);
}

int UsbBulkReadCounted(std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred) {
    return UsbOverlappedRead(g_usb.device, data, length, transferred);
}

namespace {

int AnnounceMemoryTransfer(std::uint16_t direction, std::uint32_t chipAddress, std::uint32_t length) {
    std::uint8_t header[8];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(chipAddress >> (8 * i));
        header[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return UsbWriteRegisters(kReqMemoryTransfer, direction, sizeof header, header);
}

}  // namespace

int AsicWriteMemory(std::uint32_t chipAddress, const std::uint8_t* data, std::uint32_t length) {
    if (!AnnounceMemoryTransfer(1, chipAddress, length)) return 0;
    return UsbBulkWrite(data, length);
}

int AsicReadImageData(std::uint8_t* data, std::uint32_t length) {
    std::uint32_t transferred = 0;
    return AsicReadImageDataCounted(data, length, &transferred);
}

int AsicReadImageDataCounted(std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred) {
    if (transferred) *transferred = 0;
    if (!AnnounceMemoryTransfer(0, kImageOutputAddress, length)) return 0;
    return UsbBulkReadCounted(data, length, transferred);
}

int AsicSendResetRequest(int flush) {
    if (flush) platform::Devices().Flush(g_usb.device);
    const std::uint8_t one = 0x01;
    return UsbWriteRegisters(kReqResetRequest, 0, 1, &one);
}

}  // namespace n40
