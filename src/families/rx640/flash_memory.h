// The serial flash of the RX640, reached through vendor requests 0x8B (write) and 0x8A (read).
//
// The flash is a NOR part: an erase sets a 64 KB sector to 0xFF, a program only clears bits, and
// both take effect only while the write-enable pin on port 0x32 is high.
#pragma once

#include <cstdint>

#include "chip/chip.h"

namespace n40 {

// The part on the board: 1 MiB in sixteen 64 KB sectors, programmed in pages of 256 bytes that the
// interface takes in pieces of at most 64.
inline constexpr std::int64_t kFlashBytes = 0x100000;
inline constexpr std::int64_t kFlashSectorBytes = 0x10000;
inline constexpr int kFlashPageBytes = 256;
inline constexpr int kFlashPieceBytes = 64;
// A flash write erases this many sectors from its address, whatever its length.
inline constexpr int kFlashWriteSectors = 8;

class CFlashMemory {
public:
    explicit CFlashMemory(Chip& chip) : chip_(chip) {}
    virtual ~CFlashMemory() = default;
    // Configures the flash interface and leaves writing disabled; 0 when a request fails.
    int InterfaceSetup();
    // The write-enable pin a GPIO output and high / the pin low; 1 when the pin writes succeeded.
    int WriteEnable();
    int WriteDisable();
    // Erases the 64 KB sector that holds `address`; 1 when the request succeeded.
    int EraseSector(std::uint32_t address);
    // Sets the flash address, then sends `length` bytes in pieces of at most 64; 0 at the first failed
    // request. The caller keeps a program inside one 256-byte page.
    int Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
    // Sets the flash address, then reads `length` bytes in pieces of at most 64; 0 at the first
    // failed request.
    int Read(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length);

private:
    Chip& chip_;
};

}  // namespace n40
