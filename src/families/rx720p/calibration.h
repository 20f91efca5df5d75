// Scan engine of the "RX720P".
#pragma once

#include "families/scan_engine.h"

namespace n40 {

class CEngineRX720P : public CScanEngine {
public:
    using CScanEngine::CScanEngine;
    // Sixteen ASIC-direct passes (gray and colour, white and dark, one and two sides, 300 and 600 dpi)
    // with its own progress window of 16 steps, then the joining into the merged calibration file.
    int Calibrate() override;
    // The colour white pass, one side, at the selected resolution.
    int CalibrateColourWhite() override;
    int PrepareDevice() override { return 1; }  // touches nothing
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k3, gamma);
    }
    int GetCalibrationKey(char* serial, char* productHex) override;
    // The merged file, complete, marks a finished calibration: the single files are gone after the
    // joining. 1 when it is missing or not of the size its section table gives.
    int CalibrationNeeded() override;
};

// Joins the sixteen single reference files into the merged calibration file (the last step of
// Calibrate): 1 when it is written; the single files go only then. 0, with the earlier merged file
// and the single files as they were, when a file is missing or not of its section's size, the key
// cannot be read or the merged file cannot be written.
int JoinRX720PReferences(ScannerParts& parts);

}  // namespace n40
