// Hardware control of the "PageRider e3300".
#include "hardware/hardware_pagerider.h"

#include "asic/chip_init.h"
#include "asic/registers.h"
#include "hardware/eeprom_block.h"

namespace n40 {

CHardwarePageRider::CHardwarePageRider() {
    ready_ = 0;
    reverse_ = 0;
    StartScan();
    AsicWriteBits(0x35, 5, 1, 1);  // port 0x32 bit 5: output, 1 while no page is scanned
    AsicWriteBits(0x32, 5, 1, 1);
    AsicWriteBits(0x3A, 2, 1, 0);
    AsicWriteBits(0x35, 1, 1, 0);  // button pins are inputs
    AsicWriteBits(0x36, 0, 1, 0);
    AsicWriteBits(0x35, 6, 1, 0);
    AsicWriteBits(0x36, 3, 1, 0);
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
    AsicWriteBits(0x30, 0, 1, 0);
    AsicWriteBits(0x35, 7, 1, 0);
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
