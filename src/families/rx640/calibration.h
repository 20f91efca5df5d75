// Scan engine of the "RX640".
#pragma once

#include "families/scan_engine.h"

namespace n40 {

class CEngineRX640 : public CScanEngine {
public:
    using CScanEngine::CScanEngine;
    // Twelve reference passes through the page set-up, at 300 and then 600 dpi: gray, colour and
    // infrared, each white and then dark, the sheet fed back after each; then the calibration image
    // into the flash and, once it is written, its marker. 1 only when the image and the marker were
    // written; the reference files replace the earlier ones only then.
    int Calibrate() override;
    // The scan loads its references from the flash alone, so the flash decides: calibration is
    // needed unless the marker of a complete calibration image is in place.
    int CalibrationNeeded() override;
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k1, gamma);
    }
};

}  // namespace n40
