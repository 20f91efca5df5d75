// The family's descriptor: how its collaborators are built (the model table's rows name it).
#include <new>

#include "families/model_table.h"
#include "families/norvex40/calibration.h"
#include "families/norvex40/hardware.h"
#include "families/norvex40/params.h"

namespace n40 {

extern const FamilyParts kNorvex40Parts;  // the model table names it
const FamilyParts kNorvex40Parts{
    .params = [](const HostSettings& settings) -> CScanParams* { return new (std::nothrow) CParamsNorvex40(settings); },
    .engine = [](ScannerParts& parts) -> CScanEngine* { return new (std::nothrow) CEngineNorvex40(parts); },
    .hardware = [](ScannerParts& parts) -> CScanHardware* { return new (std::nothrow) CHardwareNorvex40(parts); },
    .cardReader = false,
};

}  // namespace n40
