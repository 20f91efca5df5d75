// Parameter set of "RX720P": 600 and 300 dpi, one- and two-sided, sections of its merged file.
#pragma once

#include "engine/scanner_parts.h"
#include "families/scan_params.h"

namespace n40 {

class CParamsRX720P : public CScanParams {
public:
    explicit CParamsRX720P(const HostSettings& settings) : settings_(settings) {}
    // Shading pixel counts N3, N6 (no 1200-dpi set).
    static constexpr ShadingCounts kShadingCounts{.n300 = 2628, .n600 = 5252, .n1200 = 0};

    // The front-end triples (and at 300 dpi the gray exposures) depend on the dual-scan flag;
    // the 300-dpi gray line time depends on the exposure variant, which the page set-up reads from
    // the board before it selects.
    void Select600() override;
    void Select300() override;
    void SetExposureVariant(int variant) override { exposureVariant_ = variant; }
    // Kinds 1 and 4 at 300 and 600 dpi, one or two sides. Sizes: one side 6 N, two-sided gray
    // 4 N, two-sided colour 12 N.
    void FindSection(CalibrationSection& out, int kind, int resolution, int white, int twoSided) override;

private:
    const HostSettings& settings_;
    int exposureVariant_ = 0;
};

}  // namespace n40
