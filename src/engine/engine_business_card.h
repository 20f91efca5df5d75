// Scan engine of "Business Card".
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEngineBusinessCard : public CScanEngine {
public:
    // Two gray passes at 600 dpi, dark and then white, without moving the sheet.
    int Calibrate() override;
    // Soft reset, then 1 when the chip initialises.
    int PrepareDevice() override;
    int LoadGammaTables(int, float gamma, float, float) override { return LoadGamma(GammaVariant::k2, gamma); }
};

}  // namespace n40
