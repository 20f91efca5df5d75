// Scan engine of the two-sided "Norvex40".
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEngineNorvex40 : public CScanEngine {
public:
    int LoadGammaTables(const PageRequest& page, float gamma, float, float) override {
        return LoadGamma(page, GammaVariant::k2, gamma);
    }
};

}  // namespace n40
