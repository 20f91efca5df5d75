// The device installer on Windows: present USB devices through SetupDi, restarted through the class
// installer with a global property change.
#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "platform/device_installer.h"

namespace n40::platform {
namespace {

// Lists the USB devices that are present and restarts one on request, building a new SetupDi set
// for each call and freeing it when the call's DeviceInfoList goes out of scope. ListPresent
// stores a device's index in its set as the key, beside its hardware IDs. Restart looks that index
// up in a newer set and goes on only if the IDs still match.
class DeviceInfoList {
public:
    DeviceInfoList() {
        set_ = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    }
    ~DeviceInfoList() {
        if (ok()) SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceInfoList(const DeviceInfoList&) = delete;
    DeviceInfoList& operator=(const DeviceInfoList&) = delete;
    bool ok() const { return set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
};

enum class IdRead { kRead, kNone, kFailed };

// The device's hardware-ID multi-string, grown until it fits.
IdRead HardwareIds(HDEVINFO set, SP_DEVINFO_DATA& device, std::string* ids) {
    std::vector<BYTE> buffer;
    // The first pass offers no buffer and learns the size: if 120 bytes are needed, the call
    // fails, the buffer grows to 120 and the second pass reads into it.
    for (;;) {
        DWORD needed = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr,
                                              buffer.empty() ? nullptr : buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &needed)) {
            const DWORD used = needed && needed <= buffer.size() ? needed : static_cast<DWORD>(buffer.size());
            // Assigned by length, since the multi-string has NULs between its IDs; Restart thus
            // compares the whole list, not just the first ID.
            ids->assign(reinterpret_cast<const char*>(buffer.data()), used);
            return IdRead::kRead;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_DATA) return IdRead::kNone;
        // A retry must ask for more than the buffer already holds, or the loop would never end;
        // 65536 bytes is the most it will allocate.
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size() || needed > 65536) return IdRead::kFailed;
        buffer.assign(needed, 0);
    }
}

class SetupDiInstaller final : public DeviceInstaller {
public:
    bool ListPresent(std::vector<InstalledDevice>* devices) override {
        devices->clear();
        DeviceInfoList list;
        if (!list.ok()) return false;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(list.get(), i, &device); ++i) {
            InstalledDevice entry;
            const IdRead read = HardwareIds(list.get(), device, &entry.hardwareIds);
            if (read == IdRead::kFailed) break;  // ends the search with what was found so far
            if (read == IdRead::kNone) continue;
            // The index counts skipped devices too: if device 1 has no IDs, the keys run 0, 2.
            entry.key = i;
            devices->push_back(std::move(entry));
        }
        return true;
    }

    bool Restart(const InstalledDevice& wanted) override {
        DeviceInfoList list;
        if (!list.ok()) return false;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(list.get(), static_cast<DWORD>(wanted.key), &device)) return false;
        // The list may have changed since it was read: only the same device is restarted.
        std::string ids;
        if (HardwareIds(list.get(), device, &ids) != IdRead::kRead || ids != wanted.hardwareIds) return false;
        SP_PROPCHANGE_PARAMS params{};
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        params.StateChange = DICS_PROPCHANGE;
        params.Scope = DICS_FLAG_GLOBAL;
        params.HwProfile = 0;
        // The parameters must be attached to the device before the class installer runs, as it
        // reads them from there; the size covers the whole structure, not just its header.
        if (!SetupDiSetClassInstallParamsA(list.get(), &device, &params.ClassInstallHeader, sizeof params)) return false;
        return SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list.get(), &device) != FALSE;
    }
};

}  // namespace

DeviceInstaller& SystemDeviceInstaller() {
    static SetupDiInstaller installer;
    return installer;
}

}  // namespace n40::platform
