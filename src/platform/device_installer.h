// The device installer: which devices are present by hardware ID, and restarting one of them.
//
// A backend only lists the present devices with their hardware-ID lists and restarts one it listed;
// the matching rules live here, once, for every backend: a device matches when any string of its
// hardware-ID list equals the wanted ID, ignoring letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace n40::platform {

// One present device as a backend lists it.
struct InstalledDevice {
    // The hardware-ID multi-string: each ID ends with a NUL, an empty string ends the list. It may be
    // cut short (no final NUL); readers stop at the end of the string.
    std::string hardwareIds;
    // The backend's own way to find the device again for Restart.
    std::uint64_t key = 0;
};

class DeviceInstaller {
public:
    virtual ~DeviceInstaller() = default;
    // Lists the present devices of the USB enumerator, in enumeration order. Devices whose hardware
    // IDs cannot be read are left out. False when no list can be had at all (then `devices` is empty).
    virtual bool ListPresent(std::vector<InstalledDevice>* devices) = 0;
    // Restarts a device that ListPresent returned (a property change of global scope: the device is
    // stopped and started again). False when it failed or the device has gone.
    virtual bool Restart(const InstalledDevice& device) = 0;
};

// The installer in force: the simulated scanner's while the simulator is active, else the system's.
DeviceInstaller& CurrentDeviceInstaller();
// Replaces the system's installer (the simulated scanner does this); null restores the system's.
void UseDeviceInstaller(DeviceInstaller* installer);

// True when some string of the multi-string `hardwareIds` equals `id`, ignoring ASCII letter case
// (other bytes must match exactly). The walk stops at an empty string or at the end of the view.
bool HardwareIdListContains(std::string_view hardwareIds, std::string_view id);

// True when a present device has `id` among its hardware IDs.
bool IsDevicePresent(std::string_view id);

// Restarts the first present device that has `id` among its hardware IDs. False when there is none
// or the restart failed.
bool RestartFirstDevice(std::string_view id);

}  // namespace n40::platform
