// Parameter set of "Business Card": 600 dpi only; selecting 300 dpi changes nothing.
#pragma once

#include "families/scan_params.h"

namespace n40 {

class CParamsBusinessCard : public CScanParams {
public:
    void Select600() override;
};

}  // namespace n40
