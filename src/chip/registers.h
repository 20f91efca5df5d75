// Register access with a shadow copy of every value written.
#pragma once

#include <cstdint>

#include "chip/asic_state.h"
#include "chip/register_map.h"

namespace n40 {

// One entry of a register list: address (16-bit little-endian), value, one ignored byte.
struct RegisterListEntry {
    std::uint16_t address;
    std::uint8_t value;
    std::uint8_t unused;
};
static_assert(sizeof(RegisterListEntry) == 4);

int AsicWriteRegister(std::uint16_t reg, std::uint8_t value);
int AsicWriteBits(std::uint16_t reg, int shift, int count, std::uint32_t value);
int AsicWriteRegister16(std::uint8_t reg, std::uint16_t value);
int AsicWriteRegister24(std::uint8_t reg, std::uint32_t value);
int AsicWriteRegisterList(const RegisterListEntry* entries, std::uint32_t byteCount);
int AsicReadRegister(std::uint16_t reg, std::uint8_t* out);
int AsicReadRegister16(std::uint16_t reg, std::uint16_t* out);
int AsicReadRegister32(std::uint16_t reg, std::uint32_t* out);

// A named bit field written against the shadow, as AsicWriteBits.
inline int AsicWriteField(RegisterField field, std::uint32_t value) {
    return AsicWriteBits(field.reg, field.shift, field.count, value);
}

// Shadow helpers for the steps that compute from values already written.
inline std::uint8_t Shadow(std::uint16_t reg) { return g_asic.shadow[reg & 0x1FF]; }
inline std::uint16_t Shadow16(std::uint16_t reg) {
    return static_cast<std::uint16_t>((Shadow(reg) << 8) | Shadow(static_cast<std::uint16_t>(reg + 1)));
}

}  // namespace n40
