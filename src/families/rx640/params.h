// Parameter set of "RX640": 600 and 300 dpi, sections of its calibration flash image.
#pragma once

#include "families/scan_params.h"

namespace n40 {

class CParamsRX640 : public CScanParams {
public:
    // Shading pixel counts N3, N6 (no 1200-dpi set).
    static constexpr ShadingCounts kShadingCounts{.n300 = 1620, .n600 = 3240, .n1200 = 0};

    void Select600() override;
    void Select300() override;
    // Kinds 1, 4 and 64 at 300 and 600 dpi; every section is 6 N bytes.
    void FindSection(CalibrationSection& out, int kind, int resolution, int white, int twoSided) override;
};

}  // namespace n40
