// Hardware control of the two-sided "Norvex40".
#include "hardware/hardware_norvex40.h"

#include "asic/chip_init.h"
#include "asic/registers.h"
#include "hardware/board_pins_norvex40.h"
#include "hardware/eeprom_block.h"

namespace n40 {

CHardwareNorvex40::CHardwareNorvex40() {
    ready_ = 0;
    reverse_ = 0;
    StartScan();
}

int CHardwareNorvex40::StartScan() {
    // The reset comes first because it would undo the chip setup and pin directions made below. If
    // the chip does not initialise, the pins are left alone and ready_ stays 0.
    AsicSoftReset();
    ready_ = AsicInitChip();
    if (!ready_) return 0;
    reverse_ = 0;
    SetPinDirection(kNorvex40Pins.button.pin, PinDirection::kInput);
    WritePin(kNorvex40Pins.auxOutput, 0);
    SetPinDirection(kNorvex40Pins.copyLed, PinDirection::kOutput);
    AsicWriteBits(0x5F, 0, 4, 2);
    return 1;
}

int CHardwareNorvex40::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                      char* serial, int chipType) {
    // The n40:: qualifier is needed: without it the name would find this member function and call
    // itself without end.
    return n40::ReadEEPROMInfo(vendorId, productId, textA, textB, serial, chipType);
}

int CHardwareNorvex40::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                       const char* serial, int chipType) {
    return n40::WriteEEPROMInfo(vendorId, productId, textA, textB, serial, chipType);
}

}  // namespace n40
