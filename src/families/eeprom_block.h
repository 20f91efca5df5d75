// The EEPROM information block: USB vendor and product ID, two free texts and the serial number,
// kept in the scanner's information memory and reached with vendor requests 0x84 (read) and 0x83
// (write) whose index carries the memory address, in the address window of the caller's chip type.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

#include "chip/chip.h"

namespace n40 {

// Address windows of one chip type: the request index of memory address a is ((a | base) & mask).
struct EepromChipWindow {
    std::uint16_t readBase;
    std::uint16_t readMask;
    std::uint16_t writeBase;
    std::uint16_t writeMask;
    std::uint16_t writePage;  // a write never crosses a page of this many bytes
    std::uint16_t size;       // bytes of memory the window reaches
};

// Chip types 1 to 7, in order.
inline constexpr std::array<EepromChipWindow, 7> kEepromChipWindows{{
    {0xE200, 0xE27F, 0xE100, 0xE17F, 16, 128},
    {0xD000, 0xD07F, 0xD000, 0xD07F, 8, 128},
    {0xD000, 0xD0FF, 0xD000, 0xD0FF, 8, 256},
    {0xD000, 0xD1FF, 0xD000, 0xD1FF, 16, 512},
    {0xD000, 0xD3FF, 0xD000, 0xD3FF, 16, 1024},
    {0xD000, 0xD7FF, 0xD000, 0xD7FF, 16, 2048},
    {0xC000, 0xC7FF, 0xC000, 0xC7FF, 8, 2048},
}};

// Chip type 1 brackets its writes with one-byte writes of the first data byte to these indexes.
inline constexpr std::uint16_t kEepromType1WriteEnableIndex = 0xE060;
inline constexpr std::uint16_t kEepromType1WriteDoneIndex = 0xE000;
inline constexpr int kEepromReadChunk = 64;

// Layout of the information block.
inline constexpr int kInfoIdAddress = 0;      // vid low, vid high, pid low, pid high, check byte
inline constexpr int kInfoIdBytes = 5;
inline constexpr int kInfoTextAAddress = 16;  // length byte, then the text without terminator
inline constexpr int kInfoTextBAddress = 64;
inline constexpr int kInfoSerialAddress = 112;
inline constexpr int kInfoTextMax = 46;       // text buffers hold at least kInfoTextMax + 1 bytes
inline constexpr int kInfoSerialMax = 14;     // serial buffers hold at least kInfoSerialMax + 1 bytes

// The window of a chip type; null for a type outside 1..7.
const EepromChipWindow* FindEepromChipWindow(int chipType);

// (b0 + b1 + b2 + b3 + 1) mod 256.
std::uint8_t EepromCheckByte(const std::uint8_t* idBytes);

// Reads `length` bytes from memory address `start` in chunks of at most 64 bytes. 1 on success; 0
// for a length of 0 or less, a null buffer, an unknown chip type or a failed transfer.
int EepromReadMemory(Chip& chip, std::uint8_t* buffer, int start, int length, int chipType);

// Writes `length` bytes at memory address `start` in chunks that never cross a write page. For
// chip type 1 the chunks are bracketed by the write-enable and write-done writes, and the result is
// that of the write-done write, which is sent also after a failed chunk.
int EepromWriteMemory(Chip& chip, const std::uint8_t* data, int start, int length, int chipType);

// Reads the information block. 0 when a read fails, when the check byte is wrong (nothing stored)
// or when an output pointer is null. Texts are copied without a terminator; an output whose length
// byte is outside its range (1..46, serial 1..14) is left untouched.
int ReadEEPROMInfo(Chip& chip, std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB, char* serial,
                   int chipType);

// The same, read through `device`, an open device file that is not the channel's.
int ReadEEPROMInfoOn(platform::DeviceHandle device, std::int16_t* vendorId, std::int16_t* productId, char* textA,
                     char* textB, char* serial, int chipType);

// Writes the information block. Text B must have 1..46 characters (else 0, nothing written); text A
// with 1..46 and a serial with 1..14 characters are written, other (or null) ones are skipped.
int WriteEEPROMInfo(Chip& chip, int vendorId, int productId, const char* textA, const char* textB, const char* serial,
                    int chipType);

}  // namespace n40
