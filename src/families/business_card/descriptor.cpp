// The family's descriptor: how its collaborators are built (the model table's rows name it).
#include <new>

#include "families/business_card/calibration.h"
#include "families/business_card/params.h"
#include "families/model_table.h"
#include "families/rx410/hardware.h"

namespace n40 {

extern const FamilyParts kBusinessCardParts;  // the model table names it
const FamilyParts kBusinessCardParts{
    .params = [](const HostSettings&) -> CScanParams* { return new (std::nothrow) CParamsBusinessCard; },
    .engine = [](ScannerParts& parts) -> CScanEngine* { return new (std::nothrow) CEngineBusinessCard(parts); },
    .hardware = [](ScannerParts& parts) -> CScanHardware* { return new (std::nothrow) CHardwareRX410(parts); },
    .cardReader = false,
};

}  // namespace n40
