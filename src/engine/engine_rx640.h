// Scan engine of the "RX640".
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEngineRX640 : public CScanEngine {
public:
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k1, gamma);
    }
};

}  // namespace n40
