// The device list: every device file is opened beside the channel, probed as a search probes it, and
// a device of the product line has its information block read through its own handle.
#include "core/device_list.h"

#include "core/model_profile.h"
#include "families/eeprom_block.h"
#include "platform/platform.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

// The information block's chip type every model's identity reads use.
constexpr int kIdentityChipType = 1;

// The device's own bytes, shown to a user: printable ASCII, anything else replaced.
std::string Printable(const char* text, std::size_t max) {
    std::string out;
    for (std::size_t i = 0; i < max && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

bool OfTheProductLine(std::uint16_t vendorId, std::uint16_t productId) {
    return vendorId == kProductVendorId && productId == kProductId;
}

void ReadIdentity(platform::DeviceHandle device, ScannerEntry* entry) {
    std::int16_t vendorId = 0, productId = 0;
    // Texts arrive without terminators; zeroed buffers one longer than the longest text end them.
    char textA[kInfoTextMax + 1] = {}, textB[kInfoTextMax + 1] = {}, serial[kInfoSerialMax + 1] = {};
    if (!ReadEEPROMInfoOn(device, &vendorId, &productId, textA, textB, serial, kIdentityChipType)) {
        entry->state = ScannerEntry::State::kNoInformation;
        return;
    }
    entry->manufacturer = Printable(textA, kInfoTextMax);
    entry->model = Printable(textB, kInfoTextMax);
    entry->serial = Printable(serial, kInfoSerialMax);
    if (const char* family = ModelFamily(entry->model.c_str())) entry->family = family;
}

void TakeIds(const platform::DeviceDescriptor& descriptor, ScannerEntry* entry) {
    entry->vendorId = descriptor.usVendorId;
    entry->productId = descriptor.usProductId;
    entry->bcdDevice = descriptor.usBcdDevice;
}

}  // namespace

std::vector<ScannerEntry> ListScanners(const UsbChannel& channel) {
    std::vector<ScannerEntry> list;
    platform::DeviceFiles& files = platform::Devices();
    for (int n = 0; n < kUsbScanNames; ++n) {
        ScannerEntry entry;
        entry.index = n;
        if (channel.Device() != platform::kInvalidDevice && n == channel.Index()) {
            // The channel's device is not opened twice: what it answered when it was opened stands.
            if (!OfTheProductLine(channel.Descriptor().usVendorId, channel.Descriptor().usProductId)) continue;
            entry.state = ScannerEntry::State::kInUse;
            TakeIds(channel.Descriptor(), &entry);
            files.Location(channel.Device(), &entry.bus, &entry.address);
            list.push_back(std::move(entry));
            continue;
        }
        platform::DeviceDescriptor descriptor{};
        const platform::DeviceHandle device = UsbProbeDevice(n, &descriptor);
        if (device == platform::kInvalidDevice) {
            char name[32];
            UsbDeviceFileName(n, name);
            platform::RefusedDevice refused;
            if (files.Refused(name, &refused) && OfTheProductLine(refused.vendorId, refused.productId)) {
                entry.state = ScannerEntry::State::kDenied;
                entry.vendorId = refused.vendorId;
                entry.productId = refused.productId;
                entry.bus = refused.bus;
                entry.address = refused.address;
                list.push_back(std::move(entry));
            }
            continue;
        }
        if (OfTheProductLine(descriptor.usVendorId, descriptor.usProductId)) {
            TakeIds(descriptor, &entry);
            files.Location(device, &entry.bus, &entry.address);
            ReadIdentity(device, &entry);
            list.push_back(std::move(entry));
        }
        files.Close(device);
    }
    return list;
}

}  // namespace n40
