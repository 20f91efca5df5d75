// The USB channel to a scanner: device search, vendor requests, bulk and memory transfers. Every
// transfer is overlapped and waited for at most 6000 ms.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace n40 {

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

// The channel to one scanner: the device file found by its IDs, vendor requests, bulk and memory
// transfers. Closing it (or destroying it) closes the device file and the channel event.
class UsbChannel {
public:
    UsbChannel() = default;
    ~UsbChannel() { Close(); }
    UsbChannel(const UsbChannel&) = delete;
    UsbChannel& operator=(const UsbChannel&) = delete;

    // Closes what is open, then opens the first device file from index 0 (or only `pinned`, 0..127)
    // whose probe answers with the IDs; 1 when one was found.
    int Open(std::uint16_t vendorId, std::uint16_t productId, int pinned = -1);
    int Close();

    platform::DeviceHandle Device() const { return device_; }
    int Index() const { return index_; }  // the N of the open device file, -1 when none
    const platform::DeviceDescriptor& Descriptor() const { return descriptor_; }

    int WriteRegisters(std::uint16_t value, std::uint16_t index, std::uint16_t length, const std::uint8_t* data);
    int ReadRegisters(std::uint16_t value, std::uint16_t index, std::uint16_t length, std::uint8_t* data);
    int BulkWrite(const std::uint8_t* data, std::uint32_t length);
    int BulkRead(std::uint8_t* data, std::uint32_t length);
    // Like BulkRead, also reporting how many bytes the device delivered (0 on failure).
    int BulkReadCounted(std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred);

    int WriteMemory(std::uint32_t chipAddress, const std::uint8_t* data, std::uint32_t length);
    int ReadImageData(std::uint8_t* data, std::uint32_t length);
    // Like ReadImageData, also reporting how many bytes the device delivered.
    int ReadImageDataCounted(std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred);
    int SendResetRequest(int flush);

private:
    int AnnounceMemoryTransfer(std::uint16_t direction, std::uint32_t chipAddress, std::uint32_t length);

    platform::DeviceHandle device_ = platform::kInvalidDevice;
    bool hasEvent_ = false;  // the channel event, created when a device is accepted
    int index_ = -1;
    platform::DeviceDescriptor descriptor_{};
};

// A device index a search may be pinned to: -1 (every index) or 0..127.
constexpr bool UsablePin(int index) { return index >= -1 && index < kUsbScanNames; }

// Opens device file N and asks it the bus-speed probe and its device descriptor, outside any channel:
// the handle is the caller's to close. kInvalidDevice when the file does not open or a request fails.
platform::DeviceHandle UsbProbeDevice(int index, platform::DeviceDescriptor* descriptor);
// "\\.\usbscanN" into `name`.
void UsbDeviceFileName(int index, char (&name)[32]);

// The overlapped primitives under the transfers above.
int UsbOverlappedWrite(platform::DeviceHandle device, const void* buffer, std::uint32_t length,
                       std::uint32_t* transferred);
int UsbOverlappedRead(platform::DeviceHandle device, void* buffer, std::uint32_t length, std::uint32_t* transferred);
int UsbOverlappedIoControl(platform::DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                           void* out, std::uint32_t outLength, std::uint32_t* returned);

}  // namespace n40
