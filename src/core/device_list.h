// The scanners the device files in force hold, for a host's device list: each with its place, its
// IDs and what its information block says it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usb/usb_channel.h"

namespace n40 {

struct ScannerEntry {
    enum class State {
        kReady,          // opened, probed and its information block read
        kInUse,          // the channel's open device: listed from what it answered when it was opened
        kDenied,         // the device file is there, but this user may not open it
        kNoInformation,  // it answers, but its information block does not read (blank or broken)
    };
    int index = -1;  // the N of the device file "\\.\usbscanN"
    State state = State::kReady;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::uint16_t bus = 0;  // 0: not on a real bus
    std::uint8_t address = 0;
    // From the information block, printable ASCII only (anything else becomes '?').
    std::string manufacturer;  // text A
    std::string model;         // text B: the model string the factory wrote
    std::string family;        // the hardware family of that model string; empty for one the library does not know
    std::string serial;
};

// Every device file that holds a device with the product line's IDs, in index order. Devices with
// other IDs are probed and left alone; the channel's open device is not touched.
std::vector<ScannerEntry> ListScanners(const UsbChannel& channel);

}  // namespace n40
