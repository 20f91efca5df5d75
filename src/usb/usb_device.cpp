// The USB device object: constructing it opens the channel, destroying it closes the channel.
#include "usb/usb_device.h"

#include "usb/usb_channel.h"

namespace n40 {

CUsbDevice::CUsbDevice(int vendorId, int productId) {
    open_ = 0;
    // Called directly, not through the virtual table, as the object is still being built.
    open_ = CUsbDevice::Open(vendorId, productId);
}

CUsbDevice::~CUsbDevice() { CUsbDevice::Close(); }

int CUsbDevice::Close() {
    AsicClose();
    return 1;
}

int CUsbDevice::Open(int vendorId, int productId) {
    return AsicOpen(static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId));
}

}  // namespace n40
