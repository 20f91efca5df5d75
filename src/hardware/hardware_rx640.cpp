// Hardware control of the "RX640".
#include "hardware/hardware_rx640.h"

#include <array>
#include <new>

#include "asic/chip_init.h"
#include "asic/registers.h"
#include "hardware/board_pins_rx640.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

constexpr const RX640Pins& kPins = kRX640Pins;

// Sensor and buttons become inputs; indicator (off), beeper (silent), infrared light (off), scan
// start (idle) and page pin (off) outputs, each output's function bit cleared first; in this order.
constexpr std::array<PinWrite, 23> kRX640PortSetup = {{
    DirectionOf(kPins.secondSensor, 0),        LevelOf(kPins.secondSensor, 0),
    DirectionOf(kPins.buttons[0].pin, 0),      LevelOf(kPins.buttons[0].pin, 1),
    DirectionOf(kPins.indicator, 1),           LevelOf(kPins.indicator, 1),
    DirectionOf(kPins.buttons[1].pin, 0),      LevelOf(kPins.buttons[1].pin, 1),
    DirectionOf(kPins.buttons[3].pin, 0),      LevelOf(kPins.buttons[3].pin, 1),
    DirectionOf(kPins.beeper, 1),              LevelOf(kPins.beeper, 0),
    LevelOf(kPins.infraredLightFunction, 0),   DirectionOf(kPins.infraredLight, 1),
    LevelOf(kPins.infraredLight, 0),           LevelOf(kPins.scanStartFunction, 0),
    DirectionOf(kPins.scanStart, 1),           LevelOf(kPins.scanStart, 1),
    LevelOf(kPins.pageActiveFunction, 0),      DirectionOf(kPins.pageActive, 1),
    LevelOf(kPins.pageActive, 0),              DirectionOf(kPins.buttons[2].pin, 0),
    LevelOf(kPins.buttons[2].pin, 1),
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

// ready_ and the return value answer different questions: ready_ tells whether the chip
// initialised, while the result also needs the flash interface. A flash failure therefore returns
// 0 with ready_ still set and the ports configured. A chip failure returns before any pin is
// touched.
int CHardwareRX640::StartScan() {
    AsicSendResetRequest(1);
    AsicSoftReset();
    ready_ = AsicInitChip();
    if (!ready_) return 0;
    for (const PinWrite& w : kRX640PortSetup) ApplyPinWrite(w);
    WritePin(kPins.pageActive, 0);
    WritePin(kPins.infraredLight, 0);
    IndicatorOff(0);
    // A mirror setting does not survive a restart, so SetReverse has to be called again after
    // this.
    reverse_ = 0;
    return flash_ && flash_->InterfaceSetup() == 1 ? 1 : 0;
}

// The one indicator lights at its active level; the argument is ignored.
int CHardwareRX640::IndicatorOn(int) { return WritePin(kPins.indicator, kPins.indicator.active); }
int CHardwareRX640::IndicatorOff(int) { return WritePin(kPins.indicator, !kPins.indicator.active); }

int CHardwareRX640::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                   char* serial, int chipType) {
    return eeprom_ ? eeprom_->ReadEEPROMInfo(vendorId, productId, textA, textB, serial, chipType) : 0;
}

int CHardwareRX640::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                    const char* serial, int chipType) {
    return eeprom_ ? eeprom_->WriteEEPROMInfo(vendorId, productId, textA, textB, serial, chipType) : 0;
}

}  // namespace n40
