// The serial flash interface of the RX640.
#include "hardware/flash_memory.h"

#include <cstdint>

#include "asic/registers.h"
#include "usb/usb_channel.h"

namespace n40 {

int CFlashMemory::InterfaceSetup() {
    const std::uint8_t one[1] = {1};
    if (!UsbWriteRegisters(kReqFlashWrite, 7, 1, one)) return 0;
    const std::uint8_t zeros[4] = {0, 0, 0, 0};
    if (!UsbWriteRegisters(kReqFlashWrite, 9, 4, zeros)) return 0;
    if (!AsicWriteBits(0x30, 6, 1, 0)) return 0;
    if (!AsicWriteBits(0x35, 3, 1, 1)) return 0;
    return AsicWriteBits(0x32, 3, 1, 0);
}

// Port 0x32 bit 3 drives the flash's write enable.
void CFlashMemory::WriteEnable() { AsicWriteBits(0x32, 3, 1, 1); }
void CFlashMemory::WriteDisable() { AsicWriteBits(0x32, 3, 1, 0); }

}  // namespace n40
