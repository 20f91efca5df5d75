// The family's descriptor: how its collaborators are built (the model table's rows name it).
#include <new>

#include "families/model_table.h"
#include "families/pagerider/calibration.h"
#include "families/pagerider/hardware.h"
#include "families/pagerider/params.h"

namespace n40 {

extern const FamilyParts kPageRiderParts;  // the model table names it
const FamilyParts kPageRiderParts{
    .params = [](const HostSettings&) -> CScanParams* { return new (std::nothrow) CParamsPageRider; },
    .engine = [](ScannerParts& parts) -> CScanEngine* { return new (std::nothrow) CEnginePageRider(parts); },
    .hardware = [](ScannerParts& parts) -> CScanHardware* { return new (std::nothrow) CHardwarePageRider(parts); },
    .cardReader = false,
};

}  // namespace n40
