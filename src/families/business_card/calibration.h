// Scan engine of "Business Card".
#pragma once

#include "families/scan_engine.h"

namespace n40 {

class CEngineBusinessCard : public CScanEngine {
public:
    using CScanEngine::CScanEngine;
    // This model calibrates gray at 600 dpi only, so it never writes "PixOff3.dat".
    const char* CalibrationMarkerFile() const override { return "PixOffTrueGray6.dat"; }
    // Two gray passes at 600 dpi, dark and then white, without moving the sheet.
    int Calibrate() override;
    // Soft reset, then 1 when the chip initialises.
    int PrepareDevice() override;
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k2, gamma);
    }
};

}  // namespace n40
