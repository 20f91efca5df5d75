// Scan engine of the "PageRider e3300".
#pragma once

#include "families/scan_engine.h"

namespace n40 {

class CEnginePageRider : public CScanEngine {
public:
    using CScanEngine::CScanEngine;
    // Twelve page-request passes (gray white, gray dark, colour white, colour dark at 300, 600 and
    // 1200 dpi) with a progress window of 12 steps, then the joining into the merged file.
    int Calibrate() override;
    int CalibrateColourWhite() override;
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k1, gamma);
    }
    // Serial (made safe for a file name) and product ID of the device; buffers of 47 bytes.
    int GetCalibrationKey(char* serial, char* productHex) override;
    // The merged file is the calibration: needed while it is missing or not complete.
    int CalibrationNeeded() override;
};

// Joins the twelve reference files into the merged calibration file. Inside a calibration (a
// CalibrationStaging in force) the parts are that calibration's staged files and the merged file is
// staged in their place; otherwise the single files of the data folder are joined, the merged file
// moved over the earlier one only when complete and the single files deleted after that. 1 when
// the merged file is written.
int JoinPageRiderReferences(ScannerParts& parts);

// Bytes of the merged calibration file: 24 x (N3 + N6 + N12).
std::size_t PageRiderMergedBytes();

}  // namespace n40
