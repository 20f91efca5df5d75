// The family's descriptor: how its collaborators are built (the model table's rows name it).
#include <new>

#include "families/model_table.h"
#include "families/rx640/calibration.h"
#include "families/rx640/hardware.h"
#include "families/rx640/params.h"

namespace n40 {

extern const FamilyParts kRX640Parts;  // the model table names it
const FamilyParts kRX640Parts{
    .params = [](const HostSettings&) -> CScanParams* { return new (std::nothrow) CParamsRX640; },
    .engine = [](ScannerParts& parts) -> CScanEngine* { return new (std::nothrow) CEngineRX640(parts); },
    .hardware = [](ScannerParts& parts) -> CScanHardware* { return new (std::nothrow) CHardwareRX640(parts); },
    .cardReader = true,
};

}  // namespace n40
