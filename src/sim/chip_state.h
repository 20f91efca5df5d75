// The simulated controller chip's state, and the interface through which the scan mechanics (motor,
// paper path, optics, image output) take part in it. The chip protocol owns ChipState; a Mechanics
// object models everything that moves or sees.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace n40::sim {

// Chip memory, sparse: what the host uploaded (motor tables at 0x10000000.., shading streams at
// 0x10014000.., gamma tables at 0x01000000..). Bytes never written read as 0.
class ChipMemory {
public:
    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length);
    std::uint8_t Read(std::uint32_t address) const;
    // Little-endian 16-bit word at address.
    std::uint16_t Word(std::uint32_t address) const;
    void Clear() { pages_.clear(); }

private:
    static constexpr std::uint32_t kPage = 4096;
    std::map<std::uint32_t, std::array<std::uint8_t, kPage>> pages_;
};

struct ChipState {
    // The register file as the host wrote it (bank 0 and bank 1). The status register 0x101 and the
    // words-available counter 0x102..0x105 are computed on read and not stored here.
    std::array<std::uint8_t, 0x200> regs{};
    // Front-end registers, latched when the host writes chip register 0x5E after 0x51 and 0x5D.
    std::array<std::uint16_t, 64> frontEnd{};
    ChipMemory memory;
    // Clock codes received with request 0x8C (index 0x10 and 0x13), 0 until set.
    std::uint8_t systemClockCode = 0;
    std::uint8_t memoryClockCode = 0;
    int resetRequests = 0;   // request 0x8D received
    int softResets = 0;      // register 0x0E written with 0xFF

    std::uint8_t Reg(std::uint16_t reg) const { return regs[reg & 0x1FF]; }
    bool Bit(std::uint16_t reg, int bit) const { return (Reg(reg) >> bit) & 1; }
    // Big-endian multi-byte register values across consecutive addresses.
    std::uint32_t Reg16(std::uint16_t reg) const { return (Reg(reg) << 8) | Reg(reg + 1); }
    std::uint32_t Reg24(std::uint16_t reg) const { return (Reg(reg) << 16) | (Reg(reg + 1) << 8) | Reg(reg + 2); }
};

// The moving and seeing parts of a simulated scanner. The chip protocol calls these; the default
// (no mechanics) has a motor that never runs, no paper and no image data.
class Mechanics {
public:
    virtual ~Mechanics() = default;

    // After the host wrote `value` to register `reg` (already stored in chip.regs).
    virtual void OnRegisterWritten(ChipState& chip, std::uint16_t reg, std::uint8_t value, std::uint64_t nowUs) = 0;
    // After a soft reset (register 0x0E <- 0xFF) returned the register file to its power-on values.
    virtual void OnSoftReset(ChipState& chip, std::uint64_t nowUs) = 0;
    // Brings motor, paper and line production up to the virtual time nowUs.
    virtual void Advance(ChipState& chip, std::uint64_t nowUs) = 0;
    // Status bits this part owns: bit 0 motor running, bit 3 no paper at the sensor, bit 4 scan
    // finished, bit 6 image buffer empty.
    virtual std::uint8_t StatusBits(const ChipState& chip) const = 0;
    // Words (16-bit) of finished image data ready to be read.
    virtual std::uint32_t WordsAvailable(const ChipState& chip) const = 0;
    // Bytes of finished image data that a bulk read may take now.
    virtual std::size_t BytesAvailable(const ChipState& chip) const = 0;
    // Moves up to `length` bytes of finished image data to `out`; returns how many.
    virtual std::size_t ReadImage(ChipState& chip, std::uint8_t* out, std::size_t length) = 0;
    // Virtual time at which at least `length` bytes will be ready, or UINT64_MAX when never (for a
    // bulk read that has to wait for lines still being scanned).
    virtual std::uint64_t TimeWhenAvailable(const ChipState& chip, std::size_t length) const = 0;
};

}  // namespace n40::sim
