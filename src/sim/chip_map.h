// The simulated controller chip's protocol constants: vendor requests, register map, status bits,
// port registers and EEPROM windows. They belong to the simulator alone; the driver keeps its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace n40::sim::chipmap {

// Control transfer set-up as the still-image driver builds it.
inline constexpr std::uint8_t kRequestTypeOut = 0x40;
inline constexpr std::uint8_t kRequestTypeIn = 0xC0;
inline constexpr std::uint8_t kRequestOneByte = 0x0C;
inline constexpr std::uint8_t kRequestMultiByte = 0x04;

// Vendor requests (wValue). Bit 8 of the register requests selects bank 1.
inline constexpr std::uint16_t kBankBit = 0x100;
inline constexpr std::uint16_t kReqWriteRegisters = 0x83;  // index 0: register pairs; else EEPROM write
inline constexpr std::uint16_t kReqReadRegisters = 0x8E;   // index (reg << 8) | 0x22; index 0: probe
inline constexpr std::uint16_t kReqAnnounce = 0x82;        // next bulk transfer: u32 address, u32 count
inline constexpr std::uint16_t kReqEepromRead = 0x84;
inline constexpr std::uint16_t kReqClock = 0x8C;
inline constexpr std::uint16_t kReqReset = 0x8D;

inline constexpr std::uint8_t kReadIndexTag = 0x22;  // low byte of a register read's index
inline constexpr std::uint8_t kReadMarker = 0x55;    // last byte of every register read answer
inline constexpr std::uint8_t kBadMarker = 0xAA;     // what a marker fault answers instead
inline constexpr std::size_t kMaxRegisterPayload = 64;

// Probe answer (request 0x8E, index 0, one byte): bit 3 = full-speed bus.
inline constexpr std::uint8_t kProbeFullSpeed = 0x08;

// Announce: index 1 = host to chip, 0 = chip to host; only the image output can be read.
inline constexpr std::uint16_t kAnnounceToChip = 1;
inline constexpr std::uint16_t kAnnounceFromChip = 0;
inline constexpr std::uint16_t kAnnounceLength = 8;
inline constexpr std::uint32_t kImageOutputAddress = 0x10000000;

// Clock requests: index selects the clock, one data byte carries the code.
inline constexpr std::uint16_t kClockIndexSystem = 0x10;
inline constexpr std::uint16_t kClockIndexMemory = 0x13;
inline constexpr std::uint8_t kResetRequestByte = 0x01;

// Registers with behaviour of their own.
inline constexpr std::uint16_t kRegisterCount = 0x200;
inline constexpr std::uint16_t kRegSoftReset = 0x0E;
inline constexpr std::uint8_t kSoftResetValue = 0xFF;
inline constexpr std::uint16_t kRegFrontEndAddress = 0x51;  // front-end register number (6 bits)
inline constexpr std::uint16_t kRegFrontEndHigh = 0x5D;
inline constexpr std::uint16_t kRegFrontEndLow = 0x5E;      // writing it latches the front-end value
inline constexpr std::uint8_t kFrontEndAddressMask = 63;
inline constexpr std::uint16_t kRegStatus = 0x101;
inline constexpr std::uint16_t kRegWordsAvailable = 0x102;  // 0x102..0x105, big-endian 32 bits

// Status register bits; all of them come from the mechanics.
inline constexpr std::uint8_t kStatusMotorRunning = 1u << 0;
inline constexpr std::uint8_t kStatusNoPaper = 1u << 3;
inline constexpr std::uint8_t kStatusScanFinished = 1u << 4;
inline constexpr std::uint8_t kStatusBufferEmpty = 1u << 6;
inline constexpr std::uint8_t kStatusMechanicsMask =
    kStatusMotorRunning | kStatusNoPaper | kStatusScanFinished | kStatusBufferEmpty;

// General-purpose ports: data register and direction register (direction bit 1 = output).
struct PortRegisters {
    std::uint16_t data;
    std::uint16_t direction;
};
inline constexpr std::array<PortRegisters, 3> kPorts{{{0x31, 0x34}, {0x32, 0x35}, {0x33, 0x36}}};

// EEPROM information memory windows per chip type: a request index i reaches memory address
// i - base when base <= i <= last. Type 1 writes are bracketed by one-byte writes to its
// write-enable and write-done indexes.
struct EepromChipType {
    int type;
    std::uint16_t readBase, readLast;
    std::uint16_t writeBase, writeLast;
    std::uint16_t page;
    std::uint16_t size;
};
inline constexpr std::array<EepromChipType, 7> kEepromChipTypes{{
    {1, 0xE200, 0xE27F, 0xE100, 0xE17F, 16, 128},
    {2, 0xD000, 0xD07F, 0xD000, 0xD07F, 8, 128},
    {3, 0xD000, 0xD0FF, 0xD000, 0xD0FF, 8, 256},
    {4, 0xD000, 0xD1FF, 0xD000, 0xD1FF, 16, 512},
    {5, 0xD000, 0xD3FF, 0xD000, 0xD3FF, 16, 1024},
    {6, 0xD000, 0xD7FF, 0xD000, 0xD7FF, 16, 2048},
    {7, 0xC000, 0xC7FF, 0xC000, 0xC7FF, 8, 2048},
}};
inline constexpr std::uint16_t kEepromType1WriteEnable = 0xE060;
inline constexpr std::uint16_t kEepromType1WriteDone = 0xE000;
inline constexpr std::uint16_t kEepromMaxRead = 64;

// Null when the type is not one of the table's.
inline const EepromChipType* FindEepromChipType(int type) {
    for (const EepromChipType& t : kEepromChipTypes) {
        if (t.type == type) return &t;
    }
    return nullptr;
}

// Layout of the EEPROM information block.
inline constexpr std::size_t kInfoCheckByte = 4;
inline constexpr std::size_t kInfoTextA = 16;   // length byte, text follows
inline constexpr std::size_t kInfoTextB = 64;
inline constexpr std::size_t kInfoSerial = 112;
inline constexpr std::size_t kInfoTextMax = 46;
inline constexpr std::size_t kInfoSerialMax = 14;

}  // namespace n40::sim::chipmap
