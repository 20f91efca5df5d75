// Hardware-ID matching over the device installer in force, and the choice of that installer.
#include "platform/device_installer.h"

#include <atomic>

namespace n40::platform {

// Checks for a device or restarts one by matching hardware IDs over the installer in force. Both
// operations take that installer from CurrentDeviceInstaller, ask it for a new list and test the
// devices in turn with HardwareIdListContains. A replacement installer is held as a plain pointer
// shared by all threads; nothing here deletes it, so it must outlive its use.
DeviceInstaller& SystemDeviceInstaller();  // posix/ or win32/device_installer_*.cpp

namespace {
std::atomic<DeviceInstaller*> g_installer{nullptr};
}  // namespace

DeviceInstaller& CurrentDeviceInstaller() {
    // Loaded once, so the null test and the dereference see the same pointer even if another
    // thread stores a new one in between.
    DeviceInstaller* installer = g_installer.load();
    return installer ? *installer : SystemDeviceInstaller();
}

void UseDeviceInstaller(DeviceInstaller* installer) { g_installer.store(installer); }

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace

bool HardwareIdListContains(std::string_view hardwareIds, std::string_view id) {
    std::size_t pos = 0;
    while (pos < hardwareIds.size()) {
        std::size_t end = hardwareIds.find('\0', pos);
        // In a list cut short the last ID runs to the end of the view; the next `pos` then lies
        // past the end and stops the loop.
        if (end == std::string_view::npos) end = hardwareIds.size();
        if (end == pos) break;  // the empty string that ends the list
        if (EqualIgnoringCase(hardwareIds.substr(pos, end - pos), id)) return true;
        pos = end + 1;
    }
    return false;
}

bool IsDevicePresent(std::string_view id) {
    std::vector<InstalledDevice> devices;
    if (!CurrentDeviceInstaller().ListPresent(&devices)) return false;
    for (const InstalledDevice& device : devices) {
        if (HardwareIdListContains(device.hardwareIds, id)) return true;
    }
    return false;
}

bool RestartFirstDevice(std::string_view id) {
    // Listing and restart must go through the same installer, because a device's key has meaning
    // only to the backend that listed it.
    DeviceInstaller& installer = CurrentDeviceInstaller();
    std::vector<InstalledDevice> devices;
    if (!installer.ListPresent(&devices)) return false;
    for (const InstalledDevice& device : devices) {
        if (HardwareIdListContains(device.hardwareIds, id)) return installer.Restart(device);
    }
    return false;
}

}  // namespace n40::platform
