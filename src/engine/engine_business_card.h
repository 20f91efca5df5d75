// Scan engine of "Business Card".
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEngineBusinessCard : public CScanEngine {
public:
    // Soft reset, then 1 when the chip initialises.
    int PrepareDevice() override;
    int LoadGammaTables(int, float gamma, float, float) override { return LoadGamma(GammaVariant::k2, gamma); }
};

}  // namespace n40
