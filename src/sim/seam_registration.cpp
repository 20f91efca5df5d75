// Tells the platform seam how to start the simulated scanner from the NORVEX40_SIM setting.
//
// Compiled into every binary that links the simulator (an interface source of its library), so that
// the registration is never dropped by the linker as an unreferenced object.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "sim/replay.h"
#include "sim/sim.h"

namespace n40::sim {
namespace {

bool StartFromSetting(const std::string& setting, std::string* error) {
    std::string recording;
    if (IsReplaySetting(setting, &recording)) {
        // A recording that cannot be used leaves no device in force, not the real ones: said here, as
        // the setting is not ignored.
        std::string why;
        if (!StartReplay(recording, &why)) std::fprintf(stderr, "norvex40: NORVEX40_SIM: %s\n", why.c_str());
        return true;
    }
    Simulator& simulator = Simulator::Get();
    if (!simulator.Configure(setting, error)) return false;
    simulator.Activate();
    return true;
}

[[maybe_unused]] const bool g_registered = (platform::RegisterSimulator(&StartFromSetting), true);

}  // namespace
}  // namespace n40::sim
