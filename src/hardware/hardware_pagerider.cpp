// Hardware control of the "PageRider e3300".
#include "hardware/hardware_pagerider.h"

#include "asic/chip_init.h"
#include "asic/registers.h"
#include "hardware/board_pins_pagerider.h"
#include "hardware/eeprom_block.h"

namespace n40 {

CHardwarePageRider::CHardwarePageRider() {
    ready_ = 0;
    reverse_ = 0;
    StartScan();
    DrivePin(kPageRiderPins.pageActive, 1);  // no page is scanned yet
    WritePin(kPageRiderPins.beeperFunction, 0);
    // The buttons become inputs.
    SetPinDirection(kPageRiderPins.buttons[3].pin, PinDirection::kInput);
    SetPinDirection(kPageRiderPins.buttons[1].pin, PinDirection::kInput);
    SetPinDirection(kPageRiderPins.buttons[2].pin, PinDirection::kInput);
    SetPinDirection(kPageRiderPins.buttons[0].pin, PinDirection::kInput);
    MotorPowerOff();
}

int CHardwarePageRider::StartScan() {
    AsicSoftReset();
    ready_ = AsicInitChip();
    if (!ready_) return 0;
    reverse_ = 0;
    return 1;
}

void CHardwarePageRider::MotorPowerOff() {
    WritePin(kPageRiderPins.motorPowerFunction, 0);
    SetPinDirection(kPageRiderPins.motorPower, PinDirection::kInput);
}

int CHardwarePageRider::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                       char* serial, int chipType) {
    return n40::ReadEEPROMInfo(vendorId, productId, textA, textB, serial, chipType);
}

int CHardwarePageRider::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                        const char* serial, int chipType) {
    return n40::WriteEEPROMInfo(vendorId, productId, textA, textB, serial, chipType);
}

}  // namespace n40
