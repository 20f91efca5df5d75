// The simulated ID-card module of the "RX640": its USB device as the device installer sees it.
//
// When the simulator is active the platform's device installer is this one. It lists the module's
// device (with its hardware-ID list) among any other devices a test adds, and follows the virtual
// clock: a module can be absent, present, appear after some virtual time, or be hung (listed but
// not answering its port) until it is restarted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_installer.h"

namespace n40::sim {

enum class CardModuleMode {
    kWithScanner,  // present while the device farm holds an RX640 scanner (the default)
    kPresent,
    kAbsent,
    kAppearsLater,  // absent until the virtual clock reaches appearAtUs, present from then on
    kHung,          // listed, but its port does not answer until the device has been restarted once
};

// The hardware-ID list the module reports by default, most specific first, as the USB enumerator
// forms it.
inline const std::vector<std::string>& DefaultCardModuleIds() {
    static const std::vector<std::string> ids = {"USB\\VID_0400&PID_C35A&REV_0100", "USB\\VID_0400&PID_C35A"};
    return ids;
}

struct CardModuleState {
    CardModuleMode mode = CardModuleMode::kWithScanner;
    std::uint64_t appearAtUs = 0;                   // kAppearsLater
    std::vector<std::string> hardwareIds = DefaultCardModuleIds();
    // Devices listed before the module, each with its hardware-ID list.
    std::vector<std::vector<std::string>> otherDevices;

    // What happened, for tests.
    int listings = 0;   // device-list requests (each presence test is one)
    int restarts = 0;   // restarts of the module's device
    int otherRestarts = 0;  // restarts of any other listed device
};

class SimCardModule final : public platform::DeviceInstaller {
public:
    CardModuleState& state() { return state_; }
    const CardModuleState& state() const { return state_; }
    // Back to a default module (present with an RX640 in the farm), counters cleared.
    void Reset() { state_ = CardModuleState{}; }

    // The module's device is listed now.
    bool Present() const;
    // The module's port answers now (present and, for a hung module, restarted).
    bool Responsive() const;

    bool ListPresent(std::vector<platform::InstalledDevice>* devices) override;
    bool Restart(const platform::InstalledDevice& device) override;

private:
    CardModuleState state_;
};

// The process's simulated card module.
SimCardModule& CardModule();
// The same object as the device installer of the platform seam.
platform::DeviceInstaller& CardModuleInstaller();

}  // namespace n40::sim
