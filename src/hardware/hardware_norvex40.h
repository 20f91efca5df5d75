// Hardware control of the two-sided "Norvex40".
#pragma once

#include "hardware/scan_hardware.h"

namespace n40 {

class CHardwareNorvex40 : public CScanHardware {
public:
    CHardwareNorvex40();
    ~CHardwareNorvex40() override = default;

    int StartScan() override;

protected:
    int reverse_ = 0;
};

}  // namespace n40
