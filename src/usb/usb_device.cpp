// The USB device object: constructing it opens the channel, destroying it closes the channel.
#include "usb/usb_device.h"

#include "usb/usb_channel.h"

namespace n40 {

CUsbDevice::CUsbDevice(UsbChannel& channel, int vendorId, int productId, int pinned)
    : channel_(channel), pinned_(pinned) {
    open_ = 0;
    // Called directly, not through the virtual table, as the object is still being built.
    open_ = CUsbDevice::Open(vendorId, productId);
}

CUsbDevice::~CUsbDevice() { CUsbDevice::Close(); }

int CUsbDevice::Close() {
    channel_.Close();
    return 1;
}

int CUsbDevice::Open(int vendorId, int productId) {
    return channel_.Open(static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId), pinned_);
}

}  // namespace n40
