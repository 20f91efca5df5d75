// The serial flash interface of the RX640.
#include "chip/chip.h"
#include "families/rx640/flash_memory.h"

#include <algorithm>

#include "chip/registers.h"
#include "families/rx640/pins.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

// Request indexes of the flash interface.
constexpr std::uint16_t kFlashIndexEnable = 7;
constexpr std::uint16_t kFlashIndexMode = 9;
constexpr std::uint16_t kFlashIndexAddress = 0x0B;
constexpr std::uint16_t kFlashIndexData = 0x0F;
constexpr std::uint16_t kFlashIndexErase = 0x11;

int SetAddress(Chip& chip, std::uint32_t address) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
        static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
    return chip.Channel().WriteRegisters(kReqFlashWrite, kFlashIndexAddress, sizeof bytes, bytes);
}

}  // namespace

int CFlashMemory::InterfaceSetup() {
    const std::uint8_t one[1] = {1};
    if (!chip_.Channel().WriteRegisters(kReqFlashWrite, kFlashIndexEnable, 1, one)) return 0;
    const std::uint8_t zeros[4] = {0, 0, 0, 0};
    if (!chip_.Channel().WriteRegisters(kReqFlashWrite, kFlashIndexMode, 4, zeros)) return 0;
    // The write-enable pin becomes an output, writing disabled.
    if (!WritePin(chip_, kRX640Pins.flashWriteEnableFunction, 0)) return 0;
    if (!SetPinDirection(chip_, kRX640Pins.flashWriteEnable, PinDirection::kOutput)) return 0;
    return WritePin(chip_, kRX640Pins.flashWriteEnable, 0);
}

// A soft reset returns the pin to an input, which leaves the part write-protected while the requests
// still succeed: the pin is made a GPIO output again before it is raised.
int CFlashMemory::WriteEnable() {
    const int function = WritePin(chip_, kRX640Pins.flashWriteEnableFunction, 0);
    const int output = SetPinDirection(chip_, kRX640Pins.flashWriteEnable, PinDirection::kOutput);
    const int high = WritePin(chip_, kRX640Pins.flashWriteEnable, 1);
    return function && output && high ? 1 : 0;
}
int CFlashMemory::WriteDisable() { return WritePin(chip_, kRX640Pins.flashWriteEnable, 0); }

int CFlashMemory::EraseSector(std::uint32_t address) {
    // The sector address goes most significant byte first.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address)};
    return chip_.Channel().WriteRegisters(kReqFlashWrite, kFlashIndexErase, sizeof bytes, bytes) ? 1 : 0;
}

int CFlashMemory::Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    if (!data && length > 0) return 0;
    if (!SetAddress(chip_, address)) return 0;
    for (std::uint32_t done = 0; done < length;) {
        const auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(kFlashPieceBytes, length - done));
        if (!chip_.Channel().WriteRegisters(kReqFlashWrite, kFlashIndexData, piece, data + done)) return 0;
        done += piece;
    }
    return 1;
}

int CFlashMemory::Read(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer && length > 0) return 0;
    if (!SetAddress(chip_, address)) return 0;
    for (std::uint32_t done = 0; done < length;) {
        const auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(kFlashPieceBytes, length - done));
        if (!chip_.Channel().ReadRegisters(kReqFlashRead, kFlashIndexData, piece, buffer + done)) return 0;
        done += piece;
    }
    return 1;
}

}  // namespace n40
