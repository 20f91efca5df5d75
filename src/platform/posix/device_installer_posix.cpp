// The device installer on POSIX: USB devices listed through libusb-1.0, restarted by a port reset.
//
// Each device gets the hardware-ID list the Windows USB enumerator would give it, most specific
// first: "USB\VID_vvvv&PID_pppp&REV_rrrr", then "USB\VID_vvvv&PID_pppp" (upper-case hex digits).
#include <libusb.h>

#include <cstdio>

#include "platform/device_installer.h"

namespace n40::platform {
namespace {

std::uint64_t KeyOf(libusb_device* device) {
    return (static_cast<std::uint64_t>(libusb_get_bus_number(device)) << 8) | libusb_get_device_address(device);
}

std::string HardwareIdsOf(const libusb_device_descriptor& d) {
    char specific[64];
    char plain[64];
    std::snprintf(specific, sizeof specific, "USB\\VID_%04X&PID_%04X&REV_%04X", d.idVendor, d.idProduct, d.bcdDevice);
    std::snprintf(plain, sizeof plain, "USB\\VID_%04X&PID_%04X", d.idVendor, d.idProduct);
    std::string ids;
    ids += specific;
    ids += '\0';
    ids += plain;
    ids += '\0';
    ids += '\0';
    return ids;
}

// One libusb context per call: presence is polled about once a second, so there is nothing to gain
// from keeping one open, and no state is left behind between calls.
class UsbContext {
public:
    UsbContext() { ok_ = libusb_init(&ctx_) == 0; }
    ~UsbContext() {
        if (ok_) libusb_exit(ctx_);
    }
    UsbContext(const UsbContext&) = delete;
    UsbContext& operator=(const UsbContext&) = delete;
    bool ok() const { return ok_; }
    libusb_context* get() const { return ctx_; }

private:
    libusb_context* ctx_ = nullptr;
    bool ok_ = false;
};

class DeviceList {
public:
    explicit DeviceList(libusb_context* ctx) {
        const ssize_t n = libusb_get_device_list(ctx, &list_);
        count_ = n < 0 ? 0 : static_cast<std::size_t>(n);
        ok_ = n >= 0;
    }
    ~DeviceList() {
        if (ok_) libusb_free_device_list(list_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    bool ok() const { return ok_; }
    std::size_t size() const { return count_; }
    libusb_device* operator[](std::size_t i) const { return list_[i]; }

private:
    libusb_device** list_ = nullptr;
    std::size_t count_ = 0;
    bool ok_ = false;
};

class LibusbInstaller final : public DeviceInstaller {
public:
    bool ListPresent(std::vector<InstalledDevice>* devices) override {
        devices->clear();
        UsbContext ctx;
        if (!ctx.ok()) return false;
        DeviceList list(ctx.get());
        if (!list.ok()) return false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
            devices->push_back({HardwareIdsOf(descriptor), KeyOf(list[i])});
        }
        return true;
    }

    bool Restart(const InstalledDevice& device) override {
        UsbContext ctx;
        if (!ctx.ok()) return false;
        DeviceList list(ctx.get());
        if (!list.ok()) return false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (KeyOf(list[i]) != device.key) continue;
            libusb_device_handle* handle = nullptr;
            if (libusb_open(list[i], &handle) != 0) return false;
            // A port reset makes the device re-enumerate, which is what a restart through the
            // class installer amounts to. LIBUSB_ERROR_NOT_FOUND means it came back as a new device.
            const int rc = libusb_reset_device(handle);
            libusb_close(handle);
            return rc == 0 || rc == LIBUSB_ERROR_NOT_FOUND;
        }
        return false;
    }
};

}  // namespace

DeviceInstaller& SystemDeviceInstaller() {
    static LibusbInstaller installer;
    return installer;
}

}  // namespace n40::platform
