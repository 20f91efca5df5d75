// A USB device node in a umockdev test bed whose usbfs requests are answered by a device of the
// simulated scanner's farm: the program's real libusb talks to the kernel interface, and this class
// plays the kernel and the device behind it.
//
// Vendor control transfers become the still-image driver's register I/O controls on the simulated
// device, bulk URBs its reads and writes, so the simulator sees exactly the requests the driver made.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace n40::test {

struct UsbfsDeviceSpec {
    int bus = 1;
    int address = 2;
    std::string port = "1";          // port path below the root hub: "1", "2", "1.3"
    std::uint16_t vendorId = 0x4E34;
    std::uint16_t productId = 0x5341;
    int simIndex = 0;                // the simulated device that answers
    bool accessible = true;          // false: the node is not readable for this user
    bool bulkPair = true;            // false: the interface has only a bulk IN endpoint
    std::uint16_t bulkPacketSize = 512;
    std::uint8_t bulkIn = 0x81;      // the bulk pair's endpoint addresses
    std::uint8_t bulkOut = 0x02;
};

// One control set-up packet as it went over the wire.
struct WireSetup {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
};

// One URB as the program submitted it: its type, endpoint and buffer length, and for a control
// transfer the set-up packet at the front of the buffer.
struct WireUrb {
    std::uint8_t type;
    std::uint8_t endpoint;
    int length;
    std::uint8_t setup[8];
};

class UsbfsDevice {
public:
    UsbfsDevice(UMockdevTestbed* testbed, const UsbfsDeviceSpec& spec);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    // Unplugs the device: the node goes, libusb is told, and every request after it fails.
    void Unplug();
    // Unplugs it when the `count`-th bulk IN URB from now arrives (that URB fails).
    void UnplugAtBulkIn(int count) { unplugAtBulkIn_ = count; }
    bool Unplugged() const { return unplugged_; }

    std::vector<WireSetup> Setups();
    void ClearSetups();
    // Every URB submitted since the last call, in order.
    std::vector<WireUrb> TakeUrbs();
    // While on, URBs are answered at once without the simulated chip: IN transfers get their whole
    // length of filler bytes, OUT transfers are taken whole. Measures what moving the same requests
    // through usbfs costs, with the device out of the way.
    void AnswerWithoutTheChip(bool on) { withoutChip_ = on; }
    std::size_t BulkInUrbs() const { return bulkInUrbs_; }
    std::string Devnode() const { return devnode_; }

private:
    struct Urb {
        UMockdevIoctlData* data;  // the client's struct usbdevfs_urb, resolved
        int status;
        int actual;
    };
    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client);
    void Reap(UMockdevIoctlClient* client);
    int Control(const std::uint8_t* setup, std::uint8_t* data, int length, int* actual);
    int Bulk(bool in, std::uint8_t* data, int length, int* actual);
    platform::DeviceHandle SimHandle();
    void DoUnplug();
    void RemoveNode();

    UMockdevTestbed* testbed_;
    UsbfsDeviceSpec spec_;
    std::string syspath_;
    std::string devnode_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::mutex mu_;
    std::deque<Urb> done_;
    std::vector<WireSetup> setups_;
    std::vector<WireUrb> urbs_;
    std::atomic<bool> withoutChip_{false};
    std::uint8_t filler_ = 0;
    platform::DeviceHandle sim_ = platform::kInvalidDevice;
    std::atomic<bool> unplugged_{false};
    std::atomic<bool> removed_{false};
    std::thread remover_;
    std::atomic<int> unplugAtBulkIn_{0};
    std::atomic<std::size_t> bulkInUrbs_{0};
};

}  // namespace n40::test
