// Parameter set of "Norvex40": 600 and 300 dpi; timing and front end only for two-sided scans.
#pragma once

#include "engine/scanner_parts.h"
#include "families/scan_params.h"

namespace n40 {

class CParamsNorvex40 : public CScanParams {
public:
    explicit CParamsNorvex40(const HostSettings& settings) : settings_(settings) {}
    // The timing sets and triples are written only while the dual-scan flag is 1.
    void Select600() override;
    void Select300() override;

private:
    const HostSettings& settings_;
};

}  // namespace n40
