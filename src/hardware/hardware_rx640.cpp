// Hardware control of the "RX640".
#include "hardware/hardware_rx640.h"

#include <array>
#include <new>

#include "asic/chip_init.h"
#include "asic/registers.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

struct PortBit {
    std::uint8_t reg;
    std::uint8_t bit;
    std::uint8_t value;
};

// Sensors and buttons become inputs, indicator, beeper and flash enable outputs, in this order.
constexpr std::array<PortBit, 23> kRX640PortSetup = {{
    {0x34, 0, 0}, {0x31, 0, 0}, {0x34, 1, 0}, {0x31, 1, 1}, {0x34, 2, 1}, {0x31, 2, 1}, {0x34, 3, 0},
    {0x31, 3, 1}, {0x36, 2, 0}, {0x33, 2, 1}, {0x35, 1, 1}, {0x32, 1, 0}, {0x30, 0, 0}, {0x35, 7, 1},
    {0x32, 7, 0}, {0x3A, 3, 0}, {0x36, 4, 1}, {0x33, 4, 1}, {0x3A, 0, 0}, {0x34, 7, 1}, {0x31, 7, 0},
    {0x36, 3, 0}, {0x33, 3, 1},
}};

}  // namespace

CHardwareRX640::CHardwareRX640() {
    ready_ = 0;
    reverse_ = 0;
    flash_.reset(new (std::nothrow) CFlashMemory);
    StartScan();
    eeprom_.reset(new (std::nothrow) CEepromAccess);
    motor_.reset(new (std::nothrow) CMotorDriver);
}

int CHardwareRX640::StartScan() {
    AsicSendResetRequest(1);
    AsicSoftReset();
    ready_ = AsicInitChip();
    if (!ready_) return 0;
    for (const PortBit& p : kRX640PortSetup) AsicWriteBits(p.reg, p.bit, 1, p.value);
    AsicWriteBits(0x31, 7, 1, 0);
    AsicWriteBits(0x32, 7, 1, 0);
    IndicatorOff(0);
    reverse_ = 0;
    return flash_ && flash_->InterfaceSetup() == 1 ? 1 : 0;
}

// The indicator on port 0x31 bit 2 lights at 0; the argument is ignored.
int CHardwareRX640::IndicatorOn(int) { return AsicWriteBits(0x31, 2, 1, 0); }
int CHardwareRX640::IndicatorOff(int) { return AsicWriteBits(0x31, 2, 1, 1); }

int CHardwareRX640::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                   char* serial, int chipType) {
    return eeprom_ ? eeprom_->ReadEEPROMInfo(vendorId, productId, textA, textB, serial, chipType) : 0;
}

int CHardwareRX640::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                    const char* serial, int chipType) {
    return eeprom_ ? eeprom_->WriteEEPROMInfo(vendorId, productId, textA, textB, serial, chipType) : 0;
}

}  // namespace n40
