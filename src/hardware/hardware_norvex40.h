// Hardware control of the two-sided "Norvex40".
#pragma once

#include "hardware/scan_hardware.h"

namespace n40 {

class CHardwareNorvex40 : public CScanHardware {
public:
    CHardwareNorvex40();
    ~CHardwareNorvex40() override = default;

    int StartScan() override;
    int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB, char* serial,
                       int chipType) override;
    int WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB, const char* serial,
                        int chipType) override;

protected:
    int reverse_ = 0;
};

}  // namespace n40
