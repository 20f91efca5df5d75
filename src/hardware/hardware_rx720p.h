// Hardware control of the "RX720P" (one and two sides, indicators, light pipe).
#pragma once

#include "hardware/scan_hardware.h"
#include "platform/platform.h"

namespace n40 {

class CHardwareRX720P : public CScanHardware {
public:
    // Creates the named mutex "LightPipeMutex"; only when that succeeds is the chip initialised.
    CHardwareRX720P();
    ~CHardwareRX720P() override;

    int StartScan() override;
    int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB, char* serial,
                       int chipType) override;
    int WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB, const char* serial,
                        int chipType) override;

protected:
    int reverse_ = 0;
    platform::NamedMutex* lightPipeMutex_ = nullptr;
};

}  // namespace n40
