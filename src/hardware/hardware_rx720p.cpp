// Hardware control of the "RX720P".
#include "hardware/hardware_rx720p.h"

#include "asic/chip_init.h"
#include "asic/registers.h"
#include "hardware/board_pins_rx720p.h"
#include "hardware/eeprom_block.h"

namespace n40 {

CHardwareRX720P::CHardwareRX720P() {
    ready_ = 0;
    reverse_ = 0;
    lightPipeMutex_ = platform::CreateNamedMutex("LightPipeMutex");
    if (lightPipeMutex_) StartScan();
}

CHardwareRX720P::~CHardwareRX720P() { platform::CloseNamedMutex(lightPipeMutex_); }

int CHardwareRX720P::StartScan() {
    AsicSoftReset();
    ready_ = AsicInitChip();
    if (!ready_) return 0;
    reverse_ = 0;
    std::uint8_t level = 0;
    // Both buttons become inputs; each port is read once.
    for (const ButtonPin& button : kRX720PPins.buttons) {
        SetPinDirection(button.pin, PinDirection::kInput);
        AsicReadRegister(button.pin.port, &level);
    }
    return 1;
}

int CHardwareRX720P::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                    char* serial, int chipType) {
    return n40::ReadEEPROMInfo(vendorId, productId, textA, textB, serial, chipType);
}

int CHardwareRX720P::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                     const char* serial, int chipType) {
    return n40::WriteEEPROMInfo(vendorId, productId, textA, textB, serial, chipType);
}

}  // namespace n40
