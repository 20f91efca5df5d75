// The still-image USB driver's side of the wire, as the simulated scanner decodes it: the I/O-control
// codes, the register request record and the descriptor answer, declared from the operating system's
// published values. The simulator keeps its own copy on purpose: if it took them from the driver's
// seam, a wrong code there would be decoded just as wrongly here and pass every test. A test compares
// the two sets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace n40::sim::usbscan {

// CTL_CODE(device type 0x8000, function, METHOD_BUFFERED, FILE_ANY_ACCESS) for the functions
// 0x801 .. 0x807 of the still-image USB driver.
constexpr std::uint32_t ControlCode(std::uint32_t function) { return (0x8000u << 16) | (function << 2); }

inline constexpr std::uint32_t kIoctlCancelIo = ControlCode(0x801);             // 0x80002004
inline constexpr std::uint32_t kIoctlReadRegisters = ControlCode(0x803);        // 0x8000200C
inline constexpr std::uint32_t kIoctlWriteRegisters = ControlCode(0x804);       // 0x80002010
inline constexpr std::uint32_t kIoctlGetDeviceDescriptor = ControlCode(0x806);  // 0x80002018
inline constexpr std::uint32_t kIoctlResetPipe = ControlCode(0x807);            // 0x8000201C

static_assert(kIoctlCancelIo == 0x80002004u && kIoctlReadRegisters == 0x8000200Cu &&
              kIoctlWriteRegisters == 0x80002010u && kIoctlGetDeviceDescriptor == 0x80002018u &&
              kIoctlResetPipe == 0x8000201Cu);

// The register request record (packed to 8): 16 bytes on x86, 24 on x64.
struct IoBlock {
    std::uint32_t uOffset;  // wValue of the control transfer
    std::uint32_t uLength;  // wLength, and the size of the read's output buffer
    std::uint8_t* pbyData;  // a write's bytes
    std::uint32_t uIndex;   // wIndex
};
static_assert(sizeof(IoBlock) == (sizeof(void*) == 8 ? 24 : 16));
static_assert(offsetof(IoBlock, uOffset) == 0 && offsetof(IoBlock, uLength) == 4 && offsetof(IoBlock, pbyData) == 8);
static_assert(offsetof(IoBlock, uIndex) == (sizeof(void*) == 8 ? 16 : 12));

// The 8-byte answer of the get-device-descriptor control.
struct DeviceDescriptor {
    std::uint16_t usVendorId;
    std::uint16_t usProductId;
    std::uint16_t usBcdDevice;
    std::uint16_t usLanguageId;
};
static_assert(sizeof(DeviceDescriptor) == 8);

}  // namespace n40::sim::usbscan
