// Parameter set of the RX410 family: 600 and 300 dpi.
#pragma once

#include "families/scan_params.h"

namespace n40 {

class CParamsRX410 : public CScanParams {
public:
    void Select600() override;
    void Select300() override;
};

}  // namespace n40
