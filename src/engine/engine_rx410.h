// Scan engine of the RX410 models.
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEngineRX410 : public CScanEngine {
public:
    // Soft reset and chip initialisation, all port 0x31 pins inputs, one read of the port.
    int PrepareDevice() override;
    int LoadGammaTables(int, float gamma, float, float) override { return LoadGamma(GammaVariant::k2, gamma); }
};

}  // namespace n40
