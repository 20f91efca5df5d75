// The device list as -L prints it.
#include "device_list.h"

#include <cstdio>

#include "options.h"

namespace n40::scantool {

namespace {

// Turns the library's scanner list into text for the user and into a model name for scanning.
// DeviceListText builds one DeviceLine per scanner and then adds the known models, while
// ModelOfDevice looks up a single index and answers with either a model name or a message and an
// exit code. Both go through the same small helpers, so a device is named and located alike in the
// list and in the errors. Nothing here keeps state between calls.
std::string Ids(const ScannerInfo& s) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", s.vendorId, s.productId);
    return text;
}

// ", bus 001 device 004" for a device on a real bus; nothing for a simulated one.
std::string Place(const ScannerInfo& s) {
    if (s.bus == 0) return "";
    char text[40];
    std::snprintf(text, sizeof text, ", bus %03u device %03u", s.bus, s.address);
    return text;
}

}  // namespace

std::string DeviceName(int index) { return "usbscan" + std::to_string(index); }

std::string DeviceLine(const ScannerInfo& s) {
    std::string line = "device `" + DeviceName(s.index) + "' is a";
    // Only a ready scanner gets its maker, model, family and serial printed; the other states fall
    // back on the USB ids and the bus place.
    switch (s.state) {
    case N40_SCANNER_READY: {
        if (s.manufacturer[0]) line += std::string(" ") + s.manufacturer;
        line += std::string(" ") + (s.model[0] ? s.model : "(unnamed)") + " scanner (";
        line += s.family[0] ? std::string(s.family) + " family" : std::string("a model this tool does not know");
        line += ", " + Ids(s) + ", " + (s.serial[0] ? "serial " + std::string(s.serial) : std::string("no serial"));
        return line + Place(s) + ")";
    }
    case N40_SCANNER_DENIED:
        return line + " scanner (" + Ids(s) + Place(s) + ") this user may not open";
    case N40_SCANNER_IN_USE:
        return line + " scanner (" + Ids(s) + Place(s) + ") in use";
    default:
        return line + " scanner (" + Ids(s) + Place(s) + ") that does not say which model it is";
    }
}

std::string PermissionProblem(const ScannerInfo& s) {
    char text[120];
    std::snprintf(text, sizeof text, "permission denied on bus %03u device %03u: install the udev rule, see README", s.bus,
                  s.address);
    return text;
}

std::string DeviceListText(const std::vector<ScannerInfo>& scanners) {
    std::string text;
    for (const ScannerInfo& s : scanners) text += DeviceLine(s) + "\n";
    // The models are printed even when the list is empty, since --model takes their names.
    if (scanners.empty()) {
        text += "No scanners were identified: is one plugged in and switched on? (--simulate -L shows a simulated one)\n";
    }
    text += "\nmodels (--model NAME):\n";
    for (const ModelInfo& model : Models()) text += std::string("  ") + model.name + "\n";
    return text;
}

std::string ModelOfDevice(const std::vector<ScannerInfo>& scanners, int index, std::string* problem, int* exitCode) {
    for (const ScannerInfo& s : scanners) {
        // The match is on the scanner's own index field, not on its position in the vector.
        if (s.index != index) continue;
        if (s.state == N40_SCANNER_DENIED) {
            *problem = PermissionProblem(s);
            *exitCode = kExitNoScanner;
            return "";
        }
        // The name returned comes from the tool's own model table. On this path *problem and
        // *exitCode stay untouched, so an empty result is the sign to read them.
        if (s.state == N40_SCANNER_READY && s.model[0] && FindModel(s.model)) return FindModel(s.model)->name;
        *problem = "device " + DeviceName(index) +
                   (s.state == N40_SCANNER_READY && s.model[0] ? " is a \"" + std::string(s.model) + "\", a model this tool does not know"
                                                               : std::string(" does not say which model it is")) +
                   ": give --model NAME";
        *exitCode = kExitUnknownModel;
        return "";
    }
    *problem = "no scanner at " + DeviceName(index) + " (-L lists the scanners)";
    *exitCode = kExitNoScanner;
    return "";
}

}  // namespace n40::scantool
