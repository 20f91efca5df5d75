// The simulated ID-card module's USB device.
#include "sim/card_module.h"

#include "sim/scanner_model.h"
#include "sim/sim.h"

namespace n40::sim {
namespace {

// Matches the device indexes 0 to 127 that the farm setting accepts; a scanner at a higher index
// would not be found.
constexpr int kFarmSize = 128;
// The module's own key in the device list; other devices are keyed by their position.
constexpr std::uint64_t kModuleKey = 0xC35A;

// Ends each ID with a NUL and the list with one more: "A" and "BC" give A\0BC\0\0, 6 bytes. An
// empty list gives a single NUL.
std::string MultiString(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) {
        out += id;
        out += '\0';
    }
    out += '\0';
    return out;
}

// A scanner in the farm whose board comes with the module.
bool FarmHoldsCardScanner() {
    Simulator& simulator = Simulator::Get();
    for (int i = 0; i < kFarmSize; ++i) {
        const ScannerModel* scanner = simulator.Scanner(i);
        if (scanner && Board(scanner->family()).cardModule) return true;
    }
    return false;
}

}  // namespace

bool SimCardModule::Present() const {
    switch (state_.mode) {
        case CardModuleMode::kWithScanner: return FarmHoldsCardScanner();
        case CardModuleMode::kPresent: return true;
        case CardModuleMode::kAbsent: return false;
        // Compared with the virtual clock on each call, so the device turns up once time reaches
        // appearAtUs, with no event needed.
        case CardModuleMode::kAppearsLater: return Simulator::Get().NowUs() >= state_.appearAtUs;
        case CardModuleMode::kHung: return true;
    }
    return false;
}

bool SimCardModule::Responsive() const {
    if (!Present()) return false;
    // Present() stays true for a hung module; one counted restart is enough to make it answer.
    return state_.mode != CardModuleMode::kHung || state_.restarts > 0;
}

bool SimCardModule::ListPresent(std::vector<platform::InstalledDevice>* devices) {
    devices->clear();
    ++state_.listings;
    for (std::size_t i = 0; i < state_.otherDevices.size(); ++i) {
        // Keys are position plus one, so 0 never names a device; Restart relies on this.
        devices->push_back({MultiString(state_.otherDevices[i]), i + 1});
    }
    if (Present()) devices->push_back({MultiString(state_.hardwareIds), kModuleKey});
    return true;
}

bool SimCardModule::Restart(const platform::InstalledDevice& device) {
    if (device.key == kModuleKey) {
        // A restart of an absent module fails and is not counted.
        if (!Present()) return false;
        ++state_.restarts;
        return true;
    }
    if (device.key == 0 || device.key > state_.otherDevices.size()) return false;
    ++state_.otherRestarts;
    return true;
}

SimCardModule& CardModule() {
    static SimCardModule module;
    return module;
}

platform::DeviceInstaller& CardModuleInstaller() { return CardModule(); }

}  // namespace n40::sim
