// Scan engine of the "RX640".
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEngineRX640 : public CScanEngine {
public:
    int LoadGammaTables(int, float gamma, float, float) override { return LoadGamma(GammaVariant::k1, gamma); }
};

}  // namespace n40
