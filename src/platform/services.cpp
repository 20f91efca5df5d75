// The services in force: the operating system's, or the simulated scanner's device files and clock.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/usb_trace.h"

namespace n40::platform {
namespace {

struct ServiceTable {
    Services current;
    // While a USB trace runs, `current.devices` is the recorder and `chosen` what it records.
    DeviceFiles* chosen = nullptr;
    TracingDeviceFiles tracer;
    bool tracing = false;
};

ServiceTable& Table() {
    static ServiceTable* table = new ServiceTable;  // never destroyed, like the services it points to
    return *table;
}

std::once_flag g_choose;

bool StartTrace(ServiceTable& t, const std::string& path, std::string* why) {
    if (t.tracing) {
        t.current.devices = t.chosen;
        t.tracing = false;
    }
    if (!t.tracer.Start(path, why)) return false;
    t.chosen = t.current.devices;
    t.tracer.SetInner(t.chosen);
    t.current.devices = &t.tracer;
    t.tracing = true;
    return true;
}

// Set during static initialisation by the simulator's registration, before anything chooses.
std::atomic<SimulatorStart> g_simulatorStart{nullptr};

void Choose() {
    ServiceTable& t = Table();
    const SystemServices& system = System();
    if (!t.current.devices) t.current.devices = system.devices;
    if (!t.current.clock) t.current.clock = system.clock;
    t.current.registry = system.registry;
    t.current.shell = system.shell;
    t.current.notices = system.notices;

    // The simulated scanner replaces the device files and the clock when the setting asks for it.
    const std::string setting = Setting("NORVEX40_SIM");
    if (!setting.empty()) {
        std::string error;
        const SimulatorStart start = g_simulatorStart.load();
        if (!start) {
            std::fprintf(stderr, "norvex40: NORVEX40_SIM ignored: this build holds no simulated scanner\n");
        } else if (!start(setting, &error)) {
            std::fprintf(stderr, "norvex40: NORVEX40_SIM ignored: %s\n", error.c_str());
        }
    }

    // The trace sits in front of whichever device files are now in force.
    const std::string trace = Setting("NORVEX40_TRACE");
    if (!trace.empty()) {
        std::string why;
        if (!StartTrace(t, trace, &why)) {
            const std::string line = "norvex40: NORVEX40_TRACE: cannot create " + trace + ": " + why +
                                     ": the session goes on without a USB trace";
            t.current.notices->DebugOutput(line.c_str());
        }
    }
}

}  // namespace

Services& CurrentServices() {
    std::call_once(g_choose, Choose);
    return Table().current;
}

// These may run while the services are being chosen (the simulator activates itself from there), so
// they must not ask for CurrentServices().
void UseDeviceFiles(DeviceFiles* devices) {
    ServiceTable& t = Table();
    DeviceFiles* chosen = devices ? devices : System().devices;
    if (t.tracing) {
        t.chosen = chosen;
        t.tracer.SetInner(chosen);
    } else {
        t.current.devices = chosen;
    }
}

bool StartUsbTrace(const std::string& path, std::string* why) {
    CurrentServices();
    return StartTrace(Table(), path, why);
}

void StopUsbTrace() {
    CurrentServices();
    ServiceTable& t = Table();
    if (!t.tracing) return;
    t.current.devices = t.chosen;
    t.tracing = false;
    t.tracer.Stop();
}

void ReleaseSystemDevices() { ReleaseSystemDeviceFiles(); }

void UseClock(Clock* clock) {
    Table().current.clock = clock ? clock : System().clock;
}

void RegisterSimulator(SimulatorStart start) { g_simulatorStart.store(start); }

void SetNoticeHooks(NoticeHooks hooks) { SetSystemNoticeHooks(std::move(hooks)); }

namespace {
void* g_moduleInstance = nullptr;
}  // namespace

void SetModuleInstance(void* instance) { g_moduleInstance = instance; }
void* ModuleInstance() { return g_moduleInstance; }

char PathSeparator() {
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
}

std::string NativePath(const std::string& backslashPath) {
    std::string out = backslashPath;
    const char sep = PathSeparator();
    for (char& c : out) {
        if (c == '\\') c = sep;
    }
    return out;
}

bool EqualNoCase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(*a);
        const unsigned char y = static_cast<unsigned char>(*b);
        const unsigned char lx = (x >= 'A' && x <= 'Z') ? static_cast<unsigned char>(x + 32) : x;
        const unsigned char ly = (y >= 'A' && y <= 'Z') ? static_cast<unsigned char>(y + 32) : y;
        if (lx != ly) return false;
    }
    return *a == *b;
}

std::string Setting(const char* name) { return SystemSetting(name); }

}  // namespace n40::platform
