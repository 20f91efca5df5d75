// The serial flash interface of the RX640.
#include "hardware/flash_memory.h"

#include <cstdint>

#include "asic/registers.h"
#include "hardware/board_pins_rx640.h"
#include "usb/usb_channel.h"

namespace n40 {

int CFlashMemory::InterfaceSetup() {
    const std::uint8_t one[1] = {1};
    if (!UsbWriteRegisters(kReqFlashWrite, 7, 1, one)) return 0;
    const std::uint8_t zeros[4] = {0, 0, 0, 0};
    if (!UsbWriteRegisters(kReqFlashWrite, 9, 4, zeros)) return 0;
    // The write-enable pin becomes an output, writing disabled.
    if (!WritePin(kRX640Pins.flashWriteEnableFunction, 0)) return 0;
    if (!SetPinDirection(kRX640Pins.flashWriteEnable, PinDirection::kOutput)) return 0;
    return WritePin(kRX640Pins.flashWriteEnable, 0);
}

void CFlashMemory::WriteEnable() { WritePin(kRX640Pins.flashWriteEnable, 1); }
void CFlashMemory::WriteDisable() { WritePin(kRX640Pins.flashWriteEnable, 0); }

}  // namespace n40
