// Storage and reset of the ASIC library's process-wide state.
#include "chip/asic_state.h"

#include "chip/chip_init_tables.h"

namespace n40 {

// Holds the process-wide state, built with the default front-end tables in place before first use,
// and puts it back to those defaults on request.
AsicState g_asic = [] {
    AsicState s;
    s.frontEndTable = kDefaultFrontEndTable;
    s.frontEndModeSets = {kDefaultFrontEndModeSet, kDefaultFrontEndModeSet, kDefaultFrontEndModeSet};
    return s;
}();

// Works on memory alone: no register is written, so the chip keeps its settings.
void ResetAsicState() {
    g_asic.shadow.fill(0);
    g_asic.frontEndTable = kDefaultFrontEndTable;
    g_asic.frontEndModeSets = {kDefaultFrontEndModeSet, kDefaultFrontEndModeSet, kDefaultFrontEndModeSet};
    g_asic.chip = ChipConfig{};
    g_asic.shadingLayout = ShadingLayout{};
    g_asic.scan = ScanRunState{};
    g_asic.slope = SlopeState{};
    for (auto& copy : g_asic.shadingWork) copy.fill(0);
}

}  // namespace n40
