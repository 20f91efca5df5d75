// The EEPROM information block, shared by every hardware family.
#include "chip/chip.h"
#include "families/eeprom_block.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

// The EEPROM write shares its request value with the bank-0 register write; a nonzero index tells
// them apart.
constexpr std::uint16_t kReqEepromWrite = kReqWriteRegsBank0;

// Only the low 16 bits of the address count. The mask is applied after the base is merged in, so
// it can clear bits of the base as well.
std::uint16_t RequestIndex(std::int64_t address, std::uint16_t base, std::uint16_t mask) {
    return static_cast<std::uint16_t>(((static_cast<std::uint32_t>(address) & 0xFFFF) | base) & mask);
}

// Lengths of zero-terminated host texts, looked at no further than one past the longest accepted.
int BoundedLength(const char* text, int max) {
    // A null text counts as empty, which lets callers treat an absent text and an empty one alike.
    if (!text) return 0;
    // The count can reach max + 1, which tells the caller that the text is too long: with a max of
    // 5, "abcdefgh" gives 6.
    int n = 0;
    while (n <= max && text[n] != '\0') ++n;
    return n;
}

// One read request; the device reports how many bytes it delivered.
int ReadChunk(platform::DeviceHandle device, std::uint16_t index, std::uint8_t* out, std::uint16_t length,
              std::uint32_t* delivered) {
    platform::IoBlock block{};
    block.uOffset = kReqEepromRead;
    block.uLength = length;
    block.pbyData = out;
    block.uIndex = index;
    return UsbOverlappedIoControl(device, platform::kIoctlReadRegisters, &block, sizeof block, out, length,
                                  delivered);
}

// EepromWriteMemory uses this for the two requests that bracket a write on chip type 1.
int WriteOneByte(Chip& chip, std::uint16_t index, std::uint8_t value) {
    const std::uint8_t byte[1] = {value};
    return chip.Channel().WriteRegisters(kReqEepromWrite, index, 1, byte);
}

// Works on a bare device handle, so that ReadEEPROMInfoOn can be used without a Chip. When a later
// chunk fails, the result is 0 although the start of the buffer has already been filled.
int ReadMemoryOn(platform::DeviceHandle device, std::uint8_t* buffer, int start, int length, int chipType) {
    const EepromChipWindow* window = FindEepromChipWindow(chipType);
    if (!window || !buffer || length <= 0 || start < 0) return 0;
    int done = 0;
    while (done < length) {
        const int chunk = std::min(kEepromReadChunk, length - done);
        std::uint32_t delivered = 0;
        // The address follows the bytes that really arrived: if a request for 8 bytes delivers 5,
        // the next one starts 5 further on.
        const std::uint16_t index = RequestIndex(static_cast<std::int64_t>(start) + done, window->readBase,
                                                 window->readMask);
        if (!ReadChunk(device, index, buffer + done, static_cast<std::uint16_t>(chunk), &delivered)) return 0;
        // A device that delivers nothing would keep this loop asking for ever.
        if (delivered == 0) return 0;
        // The reported count is capped at the chunk, so `done` cannot pass `length`, whatever the
        // device reports.
        done += static_cast<int>(std::min<std::uint32_t>(delivered, static_cast<std::uint32_t>(chunk)));
    }
    return 1;
}

// Reads a length byte at `at` and, when it lies in 1..max, that many characters after it into `out`.
int ReadText(platform::DeviceHandle device, int at, int max, char* out, int chipType) {
    std::uint8_t length = 0;
    if (!ReadMemoryOn(device, &length, at, 1, chipType)) return 0;
    if (length < 1 || length > max) return 1;  // no text: the output stays as it is
    // The characters land here first, so `out` is untouched when the read fails. `max` must not
    // exceed kInfoTextMax, the size of this buffer.
    std::uint8_t text[kInfoTextMax];
    if (!ReadMemoryOn(device, text, at + 1, length, chipType)) return 0;
    // No terminator is added. The caller has to pass a zeroed buffer with room for one more
    // character, as ReadCalibrationKey does.
    std::memcpy(out, text, length);
    return 1;
}

// Stores the layout that ReadText expects, a length byte and then the characters without a
// terminator. Callers have already checked that the length is in range.
int WriteText(Chip& chip, int at, const char* text, int length, int chipType) {
    const std::uint8_t lengthByte = static_cast<std::uint8_t>(length);
    if (!EepromWriteMemory(chip, &lengthByte, at, 1, chipType)) return 0;
    return EepromWriteMemory(chip, reinterpret_cast<const std::uint8_t*>(text), at + 1, length, chipType);
}

}  // namespace

// Chip types count from 1, so type 1 is entry 0 of the table. For any other number the null result
// makes the read and write functions return 0.
const EepromChipWindow* FindEepromChipWindow(int chipType) {
    if (chipType < 1 || chipType > static_cast<int>(kEepromChipWindows.size())) return nullptr;
    return &kEepromChipWindows[static_cast<std::size_t>(chipType - 1)];
}

// The sum wraps at 256. The added 1 keeps blank memory from passing: five zero bytes would need a
// check byte of 1, and five 0xFF bytes would need 0xFD.
std::uint8_t EepromCheckByte(const std::uint8_t* id) {
    return static_cast<std::uint8_t>(id[0] + id[1] + id[2] + id[3] + 1);
}

int EepromReadMemory(Chip& chip, std::uint8_t* buffer, int start, int length, int chipType) {
    return ReadMemoryOn(chip.Channel().Device(), buffer, start, length, chipType);
}

int EepromWriteMemory(Chip& chip, const std::uint8_t* data, int start, int length, int chipType) {
    const EepromChipWindow* window = FindEepromChipWindow(chipType);
    if (!window || !data || length <= 0 || start < 0) return 0;
    const bool bracketed = chipType == 1;
    int ok = 1;
    // If this request fails, the loop below sends no data, but the closing request still goes out.
    if (bracketed) ok = WriteOneByte(chip, kEepromType1WriteEnableIndex, data[0]);

    const int page = window->writePage;
    int done = 0;
    while (ok && done < length) {
        const std::int64_t address = static_cast<std::int64_t>(start) + done;
        const int inPage = static_cast<int>(address % page);
        // Each chunk ends at a page boundary at the latest, since an EEPROM page write commonly
        // wraps round inside its page. With a page of 16, 20 bytes from address 30 would go out as
        // 2, 16 and 2.
        const int chunk = std::min(length - done, page - inPage);
        const std::uint16_t index = RequestIndex(address, window->writeBase, window->writeMask);
        ok = chip.Channel().WriteRegisters(kReqEepromWrite, index, static_cast<std::uint16_t>(chunk), data + done);
        done += chunk;
    }

    // The write-done closes the bracket also after a failure; a failed chunk still fails the write.
    if (bracketed) {
        const int closed = WriteOneByte(chip, kEepromType1WriteDoneIndex, data[0]);
        ok = ok && closed;
    }
    return ok ? 1 : 0;
}

int ReadEEPROMInfo(Chip& chip, std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB, char* serial,
                   int chipType) {
    return ReadEEPROMInfoOn(chip.Channel().Device(), vendorId, productId, textA, textB, serial, chipType);
}

// The IDs are stored before the texts are read, so a failure in a text returns 0 with the IDs
// already changed. Use the outputs only after a result of 1.
int ReadEEPROMInfoOn(platform::DeviceHandle device, std::int16_t* vendorId, std::int16_t* productId, char* textA,
                     char* textB, char* serial, int chipType) {
    if (!vendorId || !productId || !textA || !textB || !serial) return 0;
    std::uint8_t id[kInfoIdBytes] = {};
    if (!ReadMemoryOn(device, id, kInfoIdAddress, kInfoIdBytes, chipType)) return 0;
    // A wrong check byte gives the same 0 as a failed read; ReadCalibrationKey reads the ID bytes
    // again to tell the two apart.
    if (id[4] != EepromCheckByte(id)) return 0;
    *vendorId = static_cast<std::int16_t>(id[1] << 8 | id[0]);
    *productId = static_cast<std::int16_t>(id[3] << 8 | id[2]);

    if (!ReadText(device, kInfoTextAAddress, kInfoTextMax, textA, chipType)) return 0;
    if (!ReadText(device, kInfoTextBAddress, kInfoTextMax, textB, chipType)) return 0;
    if (!ReadText(device, kInfoSerialAddress, kInfoSerialMax, serial, chipType)) return 0;
    return 1;
}

int WriteEEPROMInfo(Chip& chip, int vendorId, int productId, const char* textA, const char* textB, const char* serial,
                    int chipType) {
    // Text B is the one required text. It is checked before the first write, so a call refused
    // here leaves the memory as it was.
    const int lengthB = BoundedLength(textB, kInfoTextMax);
    if (lengthB < 1 || lengthB > kInfoTextMax) return 0;

    std::uint8_t id[kInfoIdBytes] = {
        static_cast<std::uint8_t>(vendorId), static_cast<std::uint8_t>(vendorId >> 8),
        static_cast<std::uint8_t>(productId), static_cast<std::uint8_t>(productId >> 8), 0};
    // The check byte is computed from the four ID bytes, so they must be in place first.
    id[4] = EepromCheckByte(id);
    if (!EepromWriteMemory(chip, id, kInfoIdAddress, kInfoIdBytes, chipType)) return 0;

    // Text A is optional: when it is null, empty or too long it is skipped, and what the memory
    // held there stays.
    const int lengthA = BoundedLength(textA, kInfoTextMax);
    if (lengthA >= 1 && lengthA <= kInfoTextMax && !WriteText(chip, kInfoTextAAddress, textA, lengthA, chipType)) return 0;
    if (!WriteText(chip, kInfoTextBAddress, textB, lengthB, chipType)) return 0;
    // The serial follows the same rule as text A, and skipping it still counts as success.
    const int lengthSerial = BoundedLength(serial, kInfoSerialMax);
    if (lengthSerial >= 1 && lengthSerial <= kInfoSerialMax &&
        !WriteText(chip, kInfoSerialAddress, serial, lengthSerial, chipType)) {
        return 0;
    }
    return 1;
}

}  // namespace n40
