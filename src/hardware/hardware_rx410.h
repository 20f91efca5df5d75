// Hardware control of the RX410 models and "Business Card".
#pragma once

#include "hardware/scan_hardware.h"

namespace n40 {

class CHardwareRX410 : public CScanHardware {
public:
    // Initialises the chip; when that succeeds all port 0x31 pins become inputs and their level is
    // kept as the button baseline.
    CHardwareRX410();
    ~CHardwareRX410() override = default;

    // Re-initialisation; leaves the ready flag alone.
    int StartScan() override;

protected:
    std::uint8_t buttonBaseline_ = 0;
    int reverse_ = 0;
};

}  // namespace n40
