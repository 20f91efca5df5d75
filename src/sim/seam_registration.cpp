// Tells the platform seam how to start the simulated scanner from the NORVEX40_SIM setting.
//
// Compiled into every binary that links the simulator (an interface source of its library), so that
// the registration is never dropped by the linker as an unreferenced object.
#include <string>

#include "platform/platform.h"
#include "sim/sim.h"

namespace n40::sim {
namespace {

bool StartFromSetting(const std::string& setting, std::string* error) {
    Simulator& simulator = Simulator::Get();
    if (!simulator.Configure(setting, error)) return false;
    simulator.Activate();
    return true;
}

[[maybe_unused]] const bool g_registered = (platform::RegisterSimulator(&StartFromSetting), true);

}  // namespace
}  // namespace n40::sim
