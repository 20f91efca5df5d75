// Scan engine of the two-sided "Norvex40".
#pragma once

#include "families/scan_engine.h"

namespace n40 {

class CEngineNorvex40 : public CScanEngine {
public:
    using CScanEngine::CScanEngine;
    // Eight two-sided page-request passes (gray and colour, white and dark, 300 and 600 dpi) with a
    // progress window of eight steps; the files replace the earlier set only when all succeeded.
    int Calibrate() override;
    // The last reference the calibration writes marks a finished one.
    const char* CalibrationMarkerFile() const override { return "PixOffDual6.dat"; }
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k2, gamma);
    }
};

}  // namespace n40
