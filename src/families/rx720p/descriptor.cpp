// The family's descriptor: how its collaborators are built (the model table's rows name it).
#include <new>

#include "families/model_table.h"
#include "families/rx720p/calibration.h"
#include "families/rx720p/hardware.h"
#include "families/rx720p/params.h"

namespace n40 {

extern const FamilyParts kRX720PParts;  // the model table names it
const FamilyParts kRX720PParts{
    .params = [](const HostSettings& settings) -> CScanParams* { return new (std::nothrow) CParamsRX720P(settings); },
    .engine = [](ScannerParts& parts) -> CScanEngine* { return new (std::nothrow) CEngineRX720P(parts); },
    .hardware = [](ScannerParts& parts) -> CScanHardware* { return new (std::nothrow) CHardwareRX720P(parts); },
    .cardReader = false,
};

}  // namespace n40
