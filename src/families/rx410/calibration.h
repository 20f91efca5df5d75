// Scan engine of the RX410 models.
#pragma once

#include "families/scan_engine.h"

namespace n40 {

class CEngineRX410 : public CScanEngine {
public:
    using CScanEngine::CScanEngine;
    // Twelve reference passes, at 300 and then 600 dpi: colour, gray and infrared, each dark and then
    // white, the sheet fed back before each pass and the chip prepared between them.
    int Calibrate() override;
    // Soft reset and chip initialisation, all port 0x31 pins inputs, one read of the port.
    int PrepareDevice() override;
    // The colour white pass at the selected resolution.
    int CalibrateColourWhite() override;
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k2, gamma);
    }
};

}  // namespace n40
