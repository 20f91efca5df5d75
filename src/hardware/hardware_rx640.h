// Hardware control of the "RX640" (one side, two sheet sensors, serial flash).
#pragma once

#include <memory>

#include "asic/motor.h"
#include "hardware/eeprom_access.h"
#include "hardware/flash_memory.h"
#include "hardware/scan_hardware.h"

namespace n40 {

class CHardwareRX640 : public CScanHardware {
public:
    CHardwareRX640();
    ~CHardwareRX640() override = default;

    // Reset request, chip initialisation, port and flash-interface set-up.
    int StartScan() override;
    int IndicatorOn(int which) override;
    int IndicatorOff(int which) override;
    int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB, char* serial,
                       int chipType) override;
    int WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB, const char* serial,
                        int chipType) override;

protected:
    int reverse_ = 0;
    std::unique_ptr<CEepromAccess> eeprom_;
    std::unique_ptr<CMotorDriver> motor_;
    std::unique_ptr<CFlashMemory> flash_;
};

}  // namespace n40
