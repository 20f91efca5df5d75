// The operating system's own services, as each of posix/ and win32/ provides them; the seam's choice
// of the services in force (services.cpp) starts from these.
#pragma once

#include <string>

#include "platform/platform.h"

namespace n40::platform {

struct SystemServices {
    DeviceFiles* devices = nullptr;
    Clock* clock = nullptr;
    Registry* registry = nullptr;
    Shell* shell = nullptr;
    Notices* notices = nullptr;
};

// Never destroyed: the library's exit guard may still close a device while the process ends.
const SystemServices& System();

// Installs hooks on the system's notices; empty hooks restore the defaults.
void SetSystemNoticeHooks(NoticeHooks hooks);

// Reads an environment setting the way this system lets a host change it after start-up.
std::string SystemSetting(const char* name);

// ReleaseSystemDevices (platform.h) of this system.
void ReleaseSystemDeviceFiles();

}  // namespace n40::platform
