// Parameter set of "PageRider e3300": 300, 600 and 1200 dpi, sections of its merged calibration file.
#pragma once

#include "families/scan_params.h"

namespace n40 {

class CParamsPageRider : public CScanParams {
public:
    // Shading pixel counts N3, N6, N12.
    static constexpr ShadingCounts kShadingCounts{.n300 = 2700, .n600 = 5400, .n1200 = 10800};

    void Select600() override;
    void Select300() override;
    void Select1200() override;
    // Kinds 1 and 4 at 300, 600 and 1200 dpi; every section is 6 N bytes.
    void FindSection(CalibrationSection& out, int kind, int resolution, int white, int twoSided) override;
};

}  // namespace n40
