// Scan engine of the "PageRider e3300".
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEnginePageRider : public CScanEngine {
public:
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k1, gamma);
    }
    int GetCalibrationKey(char* serial, char* productHex) override;
};

}  // namespace n40
