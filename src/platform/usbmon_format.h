// The file format of USB traces: a pcap file whose packets are Linux usbmon events with the 64-byte
// header (link type 220), the format Wireshark and tshark read from a Linux USB capture. Shared by the
// recorder in front of the device files and by the simulator's replay of a recording.
#pragma once

#include <cstddef>
#include <cstdint>

namespace n40::platform::usbmon {

// pcap file header: magic, version 2.4, zone, accuracy, snapshot length, link type (little-endian).
inline constexpr std::uint32_t kPcapMagicMicroseconds = 0xA1B2C3D4;
inline constexpr std::uint32_t kPcapMagicNanoseconds = 0xA1B23C4D;
inline constexpr std::size_t kPcapFileHeaderSize = 24;
inline constexpr std::size_t kPcapRecordHeaderSize = 16;  // seconds, fraction, captured length, length
inline constexpr std::uint32_t kLinkTypeUsbLinux = 189;        // the older 48-byte header
inline constexpr std::uint32_t kLinkTypeUsbLinuxMmapped = 220;  // the 64-byte header written here
// Image blocks are single bulk transfers of up to several MiB; the snapshot length keeps them whole.
inline constexpr std::uint32_t kSnapLength = 0x08000000;

// The usbmon event header, packed little-endian at these offsets.
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kHeaderSizeUsbLinux = 48;
inline constexpr std::size_t kOffId = 0;          // u64 URB tag: pairs a submission with its completion
inline constexpr std::size_t kOffType = 8;        // 'S' submitted, 'C' completed, 'E' submission error
inline constexpr std::size_t kOffXferType = 9;    // 2 control, 3 bulk
inline constexpr std::size_t kOffEndpoint = 10;   // endpoint number, 0x80 for IN
inline constexpr std::size_t kOffDevice = 11;     // device address on its bus
inline constexpr std::size_t kOffBus = 12;        // u16 bus number
inline constexpr std::size_t kOffFlagSetup = 14;  // 0: the setup packet follows; '-' none
inline constexpr std::size_t kOffFlagData = 15;   // 0: data captured; '<' or '>' none
inline constexpr std::size_t kOffSeconds = 16;    // s64
inline constexpr std::size_t kOffMicros = 24;     // s32
inline constexpr std::size_t kOffStatus = 28;     // s32, 0 or a negative errno
inline constexpr std::size_t kOffLength = 32;     // u32 URB length (asked for at 'S', moved at 'C')
inline constexpr std::size_t kOffCaptured = 36;   // u32 bytes of data after the header
inline constexpr std::size_t kOffSetup = 40;      // 8-byte setup packet of a control submission
inline constexpr std::size_t kOffXferFlags = 56;  // u32 URB transfer flags

inline constexpr std::uint8_t kEventSubmit = 'S';
inline constexpr std::uint8_t kEventComplete = 'C';
inline constexpr std::uint8_t kEventError = 'E';
inline constexpr std::uint8_t kXferControl = 2;
inline constexpr std::uint8_t kXferBulk = 3;
inline constexpr std::uint8_t kDirIn = 0x80;
inline constexpr std::uint32_t kUrbDirIn = 0x0200;

// Where the device files' transfers go in a trace: control transfers on endpoint 0 (0x80 for IN, as
// usbmon marks the direction), bulk data on the device's own bulk pair, or on 0x81 and 0x02 where the
// device files do not know it.
inline constexpr std::uint8_t kControlOutEndpoint = 0x00;
inline constexpr std::uint8_t kControlInEndpoint = 0x80;
inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;

// URB completion codes as the kernel reports them.
inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusNoEntry = -2;     // killed while in flight (cancelled)
inline constexpr std::int32_t kStatusNoDevice = -19;   // refused: the device is gone
inline constexpr std::int32_t kStatusStall = -32;      // the device stalled (failed request)
inline constexpr std::int32_t kStatusReset = -104;     // unlinked while in flight (cancelled)

// The standard requests the still-image driver's descriptor I/O control stands for: the device
// descriptor (IDs and release) and string descriptor 0 (the first language).
inline constexpr std::uint8_t kSetupDeviceDescriptor[8] = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
inline constexpr std::uint8_t kSetupLanguages[8] = {0x80, 0x06, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00};
inline constexpr std::size_t kDeviceDescriptorSize = 18;

inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (std::uint64_t{Get32(p + 4)} << 32); }

}  // namespace n40::platform::usbmon
