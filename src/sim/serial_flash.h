// The RX640 board's serial NOR flash behind its interface in the chip: vendor request 0x8B writes
// (interface enable, mode, address, program data, sector erase), 0x8A reads data from the address.
//
// As the part does: an erase sets a 64 KB sector to 0xFF and a program clears bits (new = old AND
// data); both act only while the write-enable pin is high and are otherwise ignored (and counted).
// A program stays inside the 256-byte page of the address it started at, wrapping at its end. Reads
// run on across pages. The contents live as long as the simulated device and, when a file is
// attached, are kept in that file (1 MiB, raw) so that they survive the simulator and the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace n40::sim {

// Protocol and part constants; the simulator's own (the driver keeps its own copy).
namespace flashmap {
inline constexpr std::uint16_t kReqFlashWrite = 0x8B;
inline constexpr std::uint16_t kReqFlashRead = 0x8A;
inline constexpr std::uint16_t kIndexEnable = 0x07;
inline constexpr std::uint16_t kIndexMode = 0x09;
inline constexpr std::uint16_t kIndexAddress = 0x0B;
inline constexpr std::uint16_t kIndexData = 0x0F;
inline constexpr std::uint16_t kIndexErase = 0x11;
inline constexpr std::size_t kMaxPiece = 64;
inline constexpr std::uint32_t kSize = 0x100000;
inline constexpr std::uint32_t kSector = 0x10000;
inline constexpr std::uint32_t kPage = 256;
// The write-enable pin: port 0x32 bit 3 (direction 0x35), a GPIO while bit 6 of 0x30 is 0.
inline constexpr std::uint16_t kWriteEnablePort = 0x32;
inline constexpr std::uint16_t kWriteEnableDirection = 0x35;
inline constexpr int kWriteEnableBit = 3;
inline constexpr std::uint16_t kWriteEnableFunction = 0x30;
inline constexpr int kWriteEnableFunctionBit = 6;
}  // namespace flashmap

class SerialFlash {
public:
    SerialFlash();
    ~SerialFlash();
    SerialFlash(const SerialFlash&) = delete;
    SerialFlash& operator=(const SerialFlash&) = delete;

    // A flash request; `writeEnabled` is the level of the write-enable pin as the board drives it.
    // False = stall, with the reason in `why`.
    bool Write(std::uint16_t index, const std::uint8_t* data, std::uint16_t length, bool writeEnabled,
               const char** why);
    bool Read(std::uint16_t index, std::uint8_t* out, std::uint16_t length, const char** why);

    // Keeps the contents in `path` from now on: an existing file of the flash's size is loaded, a
    // missing one is created from the present contents. False with a message when the file cannot
    // be used (another size, not readable or writable); nothing changes then.
    bool AttachFile(const std::string& path, std::string* error);
    const std::string& File() const { return path_; }

    const std::vector<std::uint8_t>& Contents() const { return bytes_; }
    void SetContents(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    // Erases and programs that arrived while the write-enable pin was low.
    int IgnoredWrites() const { return ignored_; }
    int Erases() const { return erases_; }
    bool InterfaceEnabled() const { return enabled_; }

private:
    void Persist(std::uint32_t address, std::uint32_t length);

    std::vector<std::uint8_t> bytes_;
    bool enabled_ = false;
    std::uint32_t address_ = 0;      // where the next read or program byte goes
    std::uint32_t pageStart_ = 0;    // the page a program is writing
    std::uint32_t pageOffset_ = 0;
    int ignored_ = 0;
    int erases_ = 0;
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace n40::sim
