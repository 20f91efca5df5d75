// The one process-wide USB channel to the scanner: device search, vendor requests, bulk and memory
// transfers. Every transfer is overlapped and waited for at most 6000 ms.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace n40 {

struct UsbChannel {
    platform::DeviceHandle device = platform::kInvalidDevice;
    bool hasEvent = false;  // the channel event, created when a device is accepted
    int index = -1;         // the N of the open device file
    platform::DeviceDescriptor descriptor{};  // what the open device answered
    int pinned = -1;        // the only device index a search tries; -1: every one
};

extern UsbChannel g_usb;

inline constexpr std::uint32_t kTransferTimeoutMs = 6000;
inline constexpr int kUsbScanNames = 128;  // "\\.\usbscan0" .. "\\.\usbscan127"
inline constexpr std::uint32_t kImageOutputAddress = 0x10000000;

// Vendor request values.
inline constexpr std::uint16_t kReqWriteRegsBank0 = 0x83;
inline constexpr std::uint16_t kReqWriteRegsBank1 = 0x183;
inline constexpr std::uint16_t kReqReadRegs = 0x8E;
inline constexpr std::uint16_t kReqMemoryTransfer = 0x82;
inline constexpr std::uint16_t kReqClock = 0x8C;
inline constexpr std::uint16_t kReqFlashWrite = 0x8B;
inline constexpr std::uint16_t kReqFlashRead = 0x8A;
inline constexpr std::uint16_t kReqEepromRead = 0x84;
inline constexpr std::uint16_t kReqResetRequest = 0x8D;

int UsbOpenDevice(std::uint16_t vendorId, std::uint16_t productId);
// Makes every later search try device index `index` only (0..127), or every index again (-1).
// 0 for any other value, which changes nothing.
int UsbPinDevice(int index);
// Opens device file N and asks it the bus-speed probe and its device descriptor, outside the channel:
// the handle is the caller's to close. kInvalidDevice when the file does not open or a request fails.
platform::DeviceHandle UsbProbeDevice(int index, platform::DeviceDescriptor* descriptor);
// "\\.\usbscanN" into `name`.
void UsbDeviceFileName(int index, char (&name)[32]);
int UsbCloseDevice();
int AsicOpen(std::uint16_t vendorId, std::uint16_t productId);
int AsicClose();

int UsbWriteRegisters(std::uint16_t value, std::uint16_t index, std::uint16_t length, const std::uint8_t* data);
int UsbReadRegisters(std::uint16_t value, std::uint16_t index, std::uint16_t length, std::uint8_t* data);
int UsbBulkWrite(const std::uint8_t* data, std::uint32_t length);
int UsbBulkRead(std::uint8_t* data, std::uint32_t length);
// Like UsbBulkRead, also reporting how many bytes the device delivered (0 on failure).
int UsbBulkReadCounted(std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred);

int AsicWriteMemory(std::uint32_t chipAddress, const std::uint8_t* data, std::uint32_t length);
int AsicReadImageData(std::uint8_t* data, std::uint32_t length);
// Like AsicReadImageData, also reporting how many bytes the device delivered.
int AsicReadImageDataCounted(std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred);
int AsicSendResetRequest(int flush);

// The overlapped primitives under the transfers above.
int UsbOverlappedWrite(platform::DeviceHandle device, const void* buffer, std::uint32_t length,
                       std::uint32_t* transferred);
int UsbOverlappedRead(platform::DeviceHandle device, void* buffer, std::uint32_t length, std::uint32_t* transferred);
int UsbOverlappedIoControl(platform::DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                           void* out, std::uint32_t outLength, std::uint32_t* returned);

}  // namespace n40
