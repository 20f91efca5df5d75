// The device files of real scanners on Linux, through libusb-1.0.
//
// Device index N (0..127) is the Nth USB device, ordered by bus and then port path, that has a
// vendor-specific interface with a bulk IN and a bulk OUT endpoint. Opening it claims that interface
// (the kernel driver detached while it is claimed); the still-image driver's I/O controls become
// vendor control transfers, reads and writes become bulk transfers straight into and out of the
// caller's buffer, and the caller's time-out is kept by cancelling the transfer and waiting for the
// cancellation before the buffer is given back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace n40::platform {

// One USB device that the device files number, as a listing shows it.
struct UsbDeviceInfo {
    int index = -1;               // the N of "\\.\usbscanN"
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::string portPath;         // "1-2.3"
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::string serial;           // empty when the device has none or cannot be opened
    bool accessible = false;      // the device node can be opened by this user
};

// The devices the device files number, in index order (at most 128). Opens each one briefly to
// read its serial number; one that cannot be opened is listed with `accessible` false.
std::vector<UsbDeviceInfo> ListUsbDeviceFiles();

class LibusbBackend;

class PosixDeviceFiles final : public DeviceFiles {
public:
    PosixDeviceFiles();
    ~PosixDeviceFiles() override;
    DeviceHandle Open(const char* name) override;
    void Close(DeviceHandle device) override;
    bool CreateChannelEvent() override;
    void CloseChannelEvent() override;
    bool BeginIo(IoRecord& record) override;
    void EndIo(IoRecord& record) override;
    IoStart StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                           void* out, std::uint32_t outLength, IoRecord& record) override;
    IoStart StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) override;
    IoStart StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) override;
    bool Wait(IoRecord& record, std::uint32_t timeoutMs) override;
    bool Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) override;
    void CancelIo(DeviceHandle device, IoRecord& record) override;
    bool Flush(DeviceHandle device) override;
    bool Location(DeviceHandle device, std::uint16_t* bus, std::uint8_t* address) override;
    bool BulkEndpoints(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) override;
    bool Refused(const char* name, RefusedDevice* out) override;

    // Closes every device still open (its transfers cancelled first), frees the bus listing and
    // exits the libusb context, which ends its event thread. A later Open starts a new context.
    void Release();

private:
    std::unique_ptr<LibusbBackend> backend_;
};

}  // namespace n40::platform
