// The scanners a frontend is offered.
#include "devices.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace n40::sane {
namespace {

constexpr char kPrefix[] = "norvex40:";

// A real scanner is named by its place on the bus, which stays the same while it stays plugged in
// (the library's index moves when a device ahead of it comes or goes); a simulated one by its index.
std::string DeviceName(const ScannerInfo& s) {
    char name[64];
    if (s.bus == 0) {
        std::snprintf(name, sizeof name, "%ssim:%d", kPrefix, s.index);
    } else {
        std::snprintf(name, sizeof name, "%susb:%03u:%03u", kPrefix, s.bus, s.address);
    }
    return name;
}

// The product line's maker, for a scanner that cannot say which model it is: every model has it.
std::string LineVendor() { return Models().empty() ? std::string() : std::string(Models().front().vendor); }

}  // namespace

const std::vector<ModelCapabilities>& Models() {
    static const std::vector<ModelCapabilities> models = [] {
        std::vector<ModelCapabilities> list(static_cast<std::size_t>(std::max(IO_ModelCount(), 0)));
        for (std::size_t i = 0; i < list.size(); ++i) IO_ModelCapabilities(static_cast<int>(i), &list[i], sizeof list[i]);
        return list;
    }();
    return models;
}

const ModelCapabilities* FindModel(const char* name) {
    for (const ModelCapabilities& m : Models()) {
        if (name && strcasecmp(m.name, name) == 0) return &m;
    }
    return nullptr;
}

std::vector<ListedDevice> ListDevices() {
    std::vector<ScannerInfo> found(8);
    for (;;) {
        const int count = IO_ListScanners(found.data(), static_cast<int>(found.size()));
        if (count < 0) return {};
        const bool whole = static_cast<std::size_t>(count) <= found.size();
        found.resize(static_cast<std::size_t>(count));
        if (whole) break;
    }
    std::vector<ListedDevice> devices;
    for (const ScannerInfo& s : found) {
        ListedDevice d;
        d.name = DeviceName(s);
        d.index = s.index;
        d.state = s.state;
        d.caps = FindModel(s.model);
        d.vendor = s.manufacturer[0] ? s.manufacturer : LineVendor();
        char text[160];
        switch (s.state) {
        case N40_SCANNER_READY:
            if (d.caps) {
                d.vendor = d.caps->vendor;
                d.model = d.caps->name;
            } else {
                d.model = s.model[0] ? std::string(s.model) + " (a model this backend does not know)"
                                     : std::string("scanner that does not say which model it is");
                d.problem = d.name + " is a " + d.model;
            }
            break;
        case N40_SCANNER_DENIED:
            std::snprintf(text, sizeof text, "permission denied on bus %03u device %03u: install the udev rule, see README",
                          s.bus, s.address);
            d.problem = text;
            d.model = std::string("scanner (") + text + ")";
            break;
        case N40_SCANNER_IN_USE: d.model = "scanner (in use)"; break;
        default:
            d.model = "scanner that does not say which model it is";
            d.problem = d.name + " does not say which model it is";
            break;
        }
        devices.push_back(std::move(d));
    }
    return devices;
}

const ListedDevice* FindDevice(const std::vector<ListedDevice>& devices, const std::string& name) {
    for (const ListedDevice& d : devices) {
        if (name.empty() ? d.state == N40_SCANNER_READY && d.caps : d.name == name || d.name == kPrefix + name) return &d;
    }
    return nullptr;
}

}  // namespace n40::sane
