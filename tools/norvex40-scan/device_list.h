// What -L prints of the library's device list, and how -d finds the model of the device it names.
#pragma once

#include <string>
#include <vector>

#include "norvex40.h"

namespace n40::scantool {

// "usbscanN", the name -L lists and -d takes.
std::string DeviceName(int index);

// One line of -L for one listed scanner, without the line end:
//   device `usbscan0' is a Vantro RX410U scanner (RX410 family, 4e34:5341, serial SIM0001)
std::string DeviceLine(const ScannerInfo& scanner);

// What the user is told about a scanner this user may not open.
std::string PermissionProblem(const ScannerInfo& scanner);

// The whole of -L: a line per scanner (or that none was found), then the model names.
std::string DeviceListText(const std::vector<ScannerInfo>& scanners);

// The model string to scan the device at `index` with (empty with `*problem` set when there is none:
// not listed, not to be opened, or of a model the tool does not know); `*exitCode` says which.
std::string ModelOfDevice(const std::vector<ScannerInfo>& scanners, int index, std::string* problem, int* exitCode);

}  // namespace n40::scantool
