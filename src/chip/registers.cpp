// Register access: vendor requests with a shadow copy of every value written.
#include "chip/registers.h"

#include "usb/usb_channel.h"

namespace n40 {

namespace {

// Turns the Chip's register calls into vendor requests on the USB channel. Writes travel as
// (address, value) byte pairs, while address bit 8 picks the bank through the request code. Each
// written value enters state_.shadow before its transfer, so the shadow holds it even if the
// transfer fails. WriteBits edits that shadow instead of reading the chip; the reads share
// ReadBytes and leave the shadow alone.
constexpr std::size_t kPacketBytes = 64;

std::uint16_t WriteRequestFor(std::uint16_t reg) { return static_cast<std::uint16_t>(kReqWriteRegsBank0 | (reg & 0x100)); }

// Reads n (1, 2 or 4) data bytes followed by the marker byte 0x55.
int ReadBytes(Chip& chip, std::uint16_t reg, int n, std::uint8_t* bytes) {
    std::uint8_t answer[5] = {};
    const std::uint16_t value = static_cast<std::uint16_t>(kReqReadRegs | (reg & 0x100));
    // The low address byte goes in the upper half of the index: register 0x1A6 gives index 0xA622,
    // with its bit 8 in the request value.
    const std::uint16_t index = static_cast<std::uint16_t>(((reg & 0xFF) << 8) | 0x22);
    if (!chip.Channel().ReadRegisters(value, index, static_cast<std::uint16_t>(n + 1), answer)) return 0;
    // Without the marker the read fails before bytes is touched, so the caller's output keeps its
    // old value.
    if (answer[n] != 0x55) return 0;
    for (int i = 0; i < n; ++i) bytes[i] = answer[i];
    return 1;
}

}  // namespace

int Chip::WriteRegister(std::uint16_t reg, std::uint8_t value) {
    reg &= 0x1FF;
    state_.shadow[reg] = value;
    const std::uint8_t pair[2] = {static_cast<std::uint8_t>(reg & 0xFF), value};
    return channel_.WriteRegisters(WriteRequestFor(reg), 0, 2, pair);
}

int Chip::WriteBits(std::uint16_t reg, int shift, int count, std::uint32_t value) {
    reg &= 0x1FF;
    std::uint32_t mask = 0;
    for (int i = 0; i < count; ++i) {
        const int bit = shift + i;
        if (bit >= 0 && bit < 8) mask |= 1u << bit;
    }
    // Shifting a 32-bit value by a negative count or by 32 or more is undefined in C++, hence the
    // range check.
    const std::uint32_t shifted = (shift >= 0 && shift < 32) ? (value << shift) : 0;
    // The value is not cut to the mask, so it must fit in count bits. Shadow 0xA5 with shift 4,
    // count 2, value 1 gives mask 0x30 and writes 0x95.
    const std::uint8_t next = static_cast<std::uint8_t>((state_.shadow[reg] & ~mask) | shifted);
    return WriteRegister(reg, next);
}

// The high byte goes to the lower address: 0x1234 at 0x30 puts 0x12 in 0x30 and 0x34 in 0x31.
int Chip::WriteRegister16(std::uint8_t reg, std::uint16_t value) {
    const RegisterListEntry list[2] = {
        {reg, static_cast<std::uint8_t>(value >> 8), 0},
        {static_cast<std::uint16_t>(reg + 1), static_cast<std::uint8_t>(value), 0},
    };
    return WriteRegisterList(list, sizeof list);
}

int Chip::WriteRegister24(std::uint8_t reg, std::uint32_t value) {
    const RegisterListEntry list[3] = {
        {reg, static_cast<std::uint8_t>(value >> 16), 0},
        {static_cast<std::uint16_t>(reg + 1), static_cast<std::uint8_t>(value >> 8), 0},
        {static_cast<std::uint16_t>(reg + 2), static_cast<std::uint8_t>(value), 0},
    };
    return WriteRegisterList(list, sizeof list);
}

// byteCount is in bytes, four per entry, and a trailing partial entry is ignored. Order is kept
// within a bank but not between banks, since each buffer goes out on its own.
int Chip::WriteRegisterList(const RegisterListEntry* entries, std::uint32_t byteCount) {
    if (!entries) return byteCount < 4 ? 1 : 0;
    // One packet buffer per bank; a full buffer goes out at once, the rest after the last entry.
    std::uint8_t bank0[kPacketBytes];
    std::uint8_t bank1[kPacketBytes];
    std::size_t used0 = 0;
    std::size_t used1 = 0;
    const std::uint32_t count = byteCount / 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t reg = entries[i].address & 0x1FF;
        const std::uint8_t value = entries[i].value;
        state_.shadow[reg] = value;
        if (reg & 0x100) {
            bank1[used1++] = static_cast<std::uint8_t>(reg & 0xFF);
            bank1[used1++] = value;
        } else {
            bank0[used0++] = static_cast<std::uint8_t>(reg & 0xFF);
            bank0[used0++] = value;
        }
        // Pairs fill the buffer two bytes at a time, so it reaches exactly 64 after 32 entries; a
        // 40-entry bank 0 list goes out as 64 and then 16 bytes.
        if (used0 == kPacketBytes) {
            if (!channel_.WriteRegisters(kReqWriteRegsBank0, 0, kPacketBytes, bank0)) return 0;
            used0 = 0;
        }
        if (used1 == kPacketBytes) {
            if (!channel_.WriteRegisters(kReqWriteRegsBank1, 0, kPacketBytes, bank1)) return 0;
            used1 = 0;
        }
    }
    if (used0 && !channel_.WriteRegisters(kReqWriteRegsBank0, 0, static_cast<std::uint16_t>(used0), bank0)) return 0;
    if (used1 && !channel_.WriteRegisters(kReqWriteRegsBank1, 0, static_cast<std::uint16_t>(used1), bank1)) return 0;
    return 1;
}

// A null out still performs the read and reports its success.
int Chip::ReadRegister(std::uint16_t reg, std::uint8_t* out) {
    std::uint8_t b[1];
    if (!ReadBytes(*this, reg, 1, b)) return 0;
    if (out) *out = b[0];
    return 1;
}

int Chip::ReadRegister16(std::uint16_t reg, std::uint16_t* out) {
    std::uint8_t b[2];
    if (!ReadBytes(*this, reg, 2, b)) return 0;
    if (out) *out = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return 1;
}

int Chip::ReadRegister32(std::uint16_t reg, std::uint32_t* out) {
    std::uint8_t b[4];
    if (!ReadBytes(*this, reg, 4, b)) return 0;
    if (out) {
        *out = (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
               (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
    }
    return 1;
}

}  // namespace n40
