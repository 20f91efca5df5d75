// Scan engine of the "PageRider e3300".
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEnginePageRider : public CScanEngine {
public:
    int LoadGammaTables(int, float gamma, float, float) override { return LoadGamma(GammaVariant::k1, gamma); }
    int GetCalibrationKey(char* serial, char* productHex) override;
};

}  // namespace n40
