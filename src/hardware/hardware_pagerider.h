// Hardware control of the "PageRider e3300" (motor power switched around each move).
#pragma once

#include "hardware/scan_hardware.h"

namespace n40 {

class CHardwarePageRider : public CScanHardware {
public:
    CHardwarePageRider();
    ~CHardwarePageRider() override = default;

    int StartScan() override;

protected:
    void MotorPowerOff();
    int reverse_ = 0;
};

}  // namespace n40
