// The USB device object: the opened scanner, as the front object and the profiles see it.
#pragma once

#include <cstdint>

namespace n40 {

class UsbChannel;

class CScanDevice {
public:
    virtual ~CScanDevice() = default;
    virtual int Operation1() { return 1; }
    virtual int Close() { return 0; }
    virtual void Operation3(int, int, int, int) {}
    virtual void Operation4(int, int) {}
    virtual bool Operation5(int) { return false; }
    virtual int Operation6(int, int, int, int) { return 1; }
    virtual int Operation7() { return 1; }
    virtual int Operation8() { return -1; }
    virtual int IsOpen() { return open_; }
    virtual void SetOpen(int flag) { open_ = flag; }
    virtual std::int16_t Operation11() { return 0; }

protected:
    int open_ = 0;
};

class CUsbDevice : public CScanDevice {
public:
    // Tries to open the scanner on `channel` at once (only device index `pinned` when it is not -1);
    // a failed open leaves IsOpen() at 0. Destroying the device closes the channel.
    CUsbDevice(UsbChannel& channel, int vendorId, int productId, int pinned);
    ~CUsbDevice() override;

    int Close() override;
    int Operation8() override { return handleValue_; }
    std::int16_t Operation11() override { return statusWord_; }
    virtual int Open(int vendorId, int productId);

private:
    UsbChannel& channel_;
    int pinned_;
    int handleValue_ = -1;
    std::int16_t statusWord_ = 0;
};

}  // namespace n40
