// The family's descriptor: how its collaborators are built (the model table's rows name it).
#include <new>

#include "families/model_table.h"
#include "families/rx410/calibration.h"
#include "families/rx410/hardware.h"
#include "families/rx410/params.h"

namespace n40 {

extern const FamilyParts kRX410Parts;  // the model table names it
const FamilyParts kRX410Parts{
    .params = [](const HostSettings&) -> CScanParams* { return new (std::nothrow) CParamsRX410; },
    .engine = [](ScannerParts& parts) -> CScanEngine* { return new (std::nothrow) CEngineRX410(parts); },
    .hardware = [](ScannerParts& parts) -> CScanHardware* { return new (std::nothrow) CHardwareRX410(parts); },
    .cardReader = false,
};

}  // namespace n40
