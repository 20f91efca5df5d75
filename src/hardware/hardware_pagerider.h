// Hardware control of the "PageRider e3300" (motor power switched around each move).
#pragma once

#include "hardware/scan_hardware.h"

namespace n40 {

class CHardwarePageRider : public CScanHardware {
public:
    CHardwarePageRider();
    ~CHardwarePageRider() override = default;

    int StartScan() override;
    int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB, char* serial,
                       int chipType) override;
    int WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB, const char* serial,
                        int chipType) override;

protected:
    void MotorPowerOff();
    int reverse_ = 0;
};

}  // namespace n40
