// The scanners a frontend is offered: the library's device list under names that stay the same
// while a scanner stays plugged in, each with its model from the library's model table.
#pragma once

#include <string>
#include <vector>

#include "norvex40.h"

namespace n40::sane {

struct ListedDevice {
    std::string name;                          // "norvex40:usb:001:004", "norvex40:sim:3"
    std::string vendor;
    std::string model;                         // the model string, or what keeps it from being opened
    int index = -1;                            // the library's device index
    int state = N40_SCANNER_NO_INFORMATION;    // N40_SCANNER_...
    const ModelCapabilities* caps = nullptr;   // null: not of a model the library knows
    std::string problem;                       // why it cannot be opened, for the debug output
};

// The library's model table, read once.
const std::vector<ModelCapabilities>& Models();
// Ignoring letter case; null for a string the table does not hold.
const ModelCapabilities* FindModel(const char* name);

// The library's device list (the caller keeps other callers of the library out meanwhile).
std::vector<ListedDevice> ListDevices();

// The device that a name given to sane_open means: its full name, the same without "norvex40:"
// (as SANE's dispatcher passes it on), or for an empty name the first scanner that can be opened.
const ListedDevice* FindDevice(const std::vector<ListedDevice>& devices, const std::string& name);

}  // namespace n40::sane
