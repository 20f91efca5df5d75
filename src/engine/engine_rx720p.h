// Scan engine of the "RX720P".
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEngineRX720P : public CScanEngine {
public:
    int PrepareDevice() override { return 1; }  // touches nothing
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k3, gamma);
    }
    int GetCalibrationKey(char* serial, char* productHex) override;
};

}  // namespace n40
