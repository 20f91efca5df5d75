// The usbfs side of a umockdev device node, answered by the simulated scanner's farm.
#include "libusb/usbfs_device.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "sim/sim.h"

namespace n40::test {
namespace {

// The capabilities a current kernel reports for a device behind a host controller that gathers a
// transfer's pages itself (xHCI, EHCI). With scatter-gather libusb sends each transfer as one URB,
// as it does on such a machine; with bulk continuation alone it would cut every transfer into URBs
// of 16 KB, each of which the simulated device would answer as a read of its own. No
// disconnect-and-claim: libusb then asks for the bound driver (none) and claims, the order the
// driver's open goes through.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER;

// Builds the bytes the kernel would show in sysfs: the 18-byte device descriptor, then
// configuration, interface and endpoints in the order a parser walks them.
std::vector<std::uint8_t> Descriptors(const UsbfsDeviceSpec& s) {
    const std::uint8_t endpoints = s.bulkPair ? 2 : 1;
    // The total covers the configuration, its interface and its endpoints but not the device
    // descriptor: 9 + 9 + 7 * 2 = 32 with the bulk pair, 25 with bulk IN alone.
    const std::uint16_t total = static_cast<std::uint16_t>(9 + 9 + 7 * endpoints);
    // USB fields of two bytes go low byte first: the vendor id 0x4E34 is written as 34 4E, a
    // packet size of 512 as 00 02.
    const auto lo = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
    std::vector<std::uint8_t> d = {
        18, 1, 0x00, 0x02, 0, 0, 0, 64, lo(s.vendorId), hi(s.vendorId), lo(s.productId), hi(s.productId),
        0x00, 0x01, 0, 0, 0, 1,                                // bcdDevice 1.00, no strings, one configuration
        9, 2, lo(total), hi(total), 1, 1, 0, 0x80, 50,          // configuration 1
        9, 4, 0, 0, endpoints, 0xFF, 0, 0, 0,                    // interface 0, vendor-specific
        7, 5, s.bulkIn, 0x02, lo(s.bulkPacketSize), hi(s.bulkPacketSize), 0,  // bulk IN
    };
    // The OUT endpoint must be appended exactly when `endpoints` was 2, because the interface's
    // endpoint count and the total length above already include it.
    if (s.bulkPair) {
        const std::vector<std::uint8_t> out = {7, 5, s.bulkOut, 0x02, lo(s.bulkPacketSize), hi(s.bulkPacketSize), 0};
        d.insert(d.end(), out.begin(), out.end());
    }
    return d;
}

}  // namespace

// The order matters: the device is added, its request handler attached and the node's mode set
// before the "add" event goes out, so a program that opens the node on that event finds it ready.
// `this` is handed to the handler as a plain pointer, so the object has to stay where it is until
// the destructor has detached it.
UsbfsDevice::UsbfsDevice(UMockdevTestbed* testbed, const UsbfsDeviceSpec& spec) : testbed_(testbed), spec_(spec) {
    char busnum[8], devnum[8], node[64], name[32];
    std::snprintf(busnum, sizeof busnum, "%03d", spec.bus);
    std::snprintf(devnum, sizeof devnum, "%03d", spec.address);
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", spec.bus, spec.address);
    std::snprintf(name, sizeof name, "%d-%s", spec.bus, spec.port.c_str());
    devnode_ = node;
    // The device as udev and sysfs show it, with its node and its descriptors.
    std::string hex;
    // Each byte becomes two hex digits, so the leading length 18 is written as "12"; the third
    // char of `two` holds the terminator.
    for (const std::uint8_t b : Descriptors(spec)) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    syspath_ = std::string("/sys/devices/pci0000:00/0000:00:14.0/usb") + std::to_string(spec.bus) + "/" + name;
    // This is umockdev's text format: P is the path without "/sys" (hence the 4), N the node
    // without "/dev/" (hence the 5), E a udev property, A a sysfs attribute and H a binary one in
    // hex. The doubled backslash sends a literal \n, which umockdev turns into the newline that
    // ends a sysfs attribute.
    const std::string description = "P: " + syspath_.substr(4) + "\nN: " + (node + 5) + "\nE: DEVNAME=" + node +
                                    "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: BUSNUM=" + busnum +
                                    "\nE: DEVNUM=" + devnum + "\nA: busnum=" + std::to_string(spec.bus) +
                                    "\\n\nA: devnum=" + std::to_string(spec.address) +
                                    "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\nH: descriptors=" + hex +
                                    "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        ADD_FAILURE() << "umockdev cannot add " << name << ": " << (error ? error->message : "?");
        g_clear_error(&error);
        // An empty path is the mark for RemoveNode that there is nothing in the test bed to take
        // out; `handler_` stays null too, which the destructor checks.
        syspath_.clear();
        return;
    }

    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed, node, handler_, &error)) {
        ADD_FAILURE() << "umockdev cannot attach to " << node << ": " << (error ? error->message : "?");
        g_clear_error(&error);
    }
    // The node is really a file below the test bed's root folder, so the mode is changed there.
    // Mode 0 stops only an ordinary user; root would still open it.
    if (!spec.accessible) {
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        const std::string path = std::string(root) + node;
        g_free(root);
        EXPECT_EQ(chmod(path.c_str(), 0), 0) << path;
    }
    umockdev_testbed_uevent(testbed, syspath_.c_str(), "add");
}

// The unplugging comes first: it waits for the removal thread and detaches the node before the
// handler is released. URBs that were submitted but not reaped still own a reference each, which
// is dropped here.
UsbfsDevice::~UsbfsDevice() {
    DoUnplug();
    if (handler_) g_object_unref(handler_);
    std::lock_guard lock(mu_);
    for (Urb& u : done_) g_object_unref(u.data);
    done_.clear();
    // The simulated device is opened on first use, so a device that never got a register or bulk
    // request has no handle to close.
    if (sim_ != platform::kInvalidDevice) sim::Simulator::Get().Files().Close(sim_);
}

void UsbfsDevice::Unplug() { DoUnplug(); }

// Joins the thread a bulk IN unplug may have started, since destroying a joinable std::thread ends
// the process. Calling this again is harmless: the thread is no longer joinable and RemoveNode
// does its work once.
void UsbfsDevice::DoUnplug() {
    if (remover_.joinable()) remover_.join();
    unplugged_ = true;
    RemoveNode();
}

void UsbfsDevice::RemoveNode() {
    // The exchange lets just the first caller through, whether that is the removal thread, Unplug
    // or the destructor.
    if (removed_.exchange(true) || syspath_.empty()) return;
    // The event is sent while the sysfs entry it names still exists; the handler is detached and
    // the entry removed after it.
    umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, devnode_.c_str(), &error);
    g_clear_error(&error);
    umockdev_testbed_remove_device(testbed_, syspath_.c_str());
}

std::vector<WireUrb> UsbfsDevice::TakeUrbs() {
    std::lock_guard lock(mu_);
    // Moves the log out and leaves an empty one under the same lock, so no URB is lost or returned
    // twice. Setups, by contrast, returns a copy and keeps its log until ClearSetups.
    return std::exchange(urbs_, {});
}

std::vector<WireSetup> UsbfsDevice::Setups() {
    std::lock_guard lock(mu_);
    return setups_;
}

void UsbfsDevice::ClearSetups() {
    std::lock_guard lock(mu_);
    setups_.clear();
}

int UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<UsbfsDevice*>(self)->Handle(client) ? TRUE : FALSE;
}

platform::DeviceHandle UsbfsDevice::SimHandle() {
    if (sim_ == platform::kInvalidDevice) {
        const std::string name = "\\\\.\\usbscan" + std::to_string(spec_.simIndex);
        sim_ = sim::Simulator::Get().Files().Open(name.c_str());
    }
    return sim_;
}

// Every path completes the request exactly once, here or in Submit and Reap, and returns true, so
// umockdev has nothing left to answer itself.
bool UsbfsDevice::Handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Releasing the interface still succeeds after an unplug, so a program can close down;
    // everything else, reaping included, gets ENODEV.
    if (unplugged_ && request != USBDEVFS_RELEASEINTERFACE) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    GError* error = nullptr;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // The argument is a pointer in the program's memory; resolving it gives a local copy of
        // what it points to, which has to be filled in before the request is completed. If that
        // fails, the request ends in the ENOTTY below.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), &error);
        if (!caps) break;
        std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return true;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        // No kernel driver is bound to the interface: none to name, none to disconnect.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    // These are accepted without keeping any state: a claim or a chosen setting has no effect on
    // later transfers.
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    case USBDEVFS_SUBMITURB:
        Submit(client);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        Reap(client);
        return true;
    case USBDEVFS_DISCARDURB:
        // Every URB is answered at once, so there is never one to take back.
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    default:
        break;
    }
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return true;
}

// Answers a URB within its submission and queues it for Reap. The reference to `urbData` passes to
// `done_` on success and is dropped here on the early exits; the data buffer's reference is always
// dropped here.
void UsbfsDevice::Submit(UMockdevIoctlClient* client) {
    GError* error = nullptr;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (!urbData) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    const int length = urb->buffer_length;
    UMockdevIoctlData* buffer = nullptr;
    if (length > 0) {
        // Follows the buffer pointer stored inside the URB struct, hence the offset of that field.
        // A URB of length 0 has no buffer, and `bytes` is then null.
        buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(length),
                                             &error);
        if (!buffer) {
            g_clear_error(&error);
            g_object_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    }
    auto* bytes = buffer ? buffer->data : nullptr;
    {
        // Logged before it is answered, so URBs that stall or meet the unplug are in the list too.
        // The set-up bytes stay zero for anything but a control transfer.
        WireUrb logged{urb->type, urb->endpoint, length, {}};
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) std::memcpy(logged.setup, bytes, 8);
        std::lock_guard lock(mu_);
        urbs_.push_back(logged);
    }
    // This stall stands for URB types other than control and bulk, and for a control URB too short
    // to hold its 8 set-up bytes.
    int status = -EPIPE;
    int actual = 0;
    if (withoutChip_) {
        // A filler that differs from the last one, so that the bytes really go back to the program.
        const bool in = urb->type == USBDEVFS_URB_TYPE_CONTROL ? length >= 8 && (bytes[0] & 0x80)
                                                                : (urb->endpoint & 0x80) != 0;
        // A control buffer starts with the set-up packet, which usbfs leaves out of the actual
        // length: a buffer of 72 bytes reports 64.
        const int offset = urb->type == USBDEVFS_URB_TYPE_CONTROL ? 8 : 0;
        if (in && length > offset) std::memset(bytes + offset, ++filler_, static_cast<std::size_t>(length - offset));
        status = 0;
        actual = std::max(length - offset, 0);
    } else if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
        status = Control(bytes, bytes + 8, length - 8, &actual);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        const bool in = (urb->endpoint & 0x80) != 0;
        // Counts down on bulk IN alone, and 0 means off. With a count of 3 the first two go
        // through, leaving 1, and the third brings it to 0 and fails.
        if (in && unplugAtBulkIn_ > 0 && --unplugAtBulkIn_ == 0) {
            // Pulled out while the transfer was on the wire.
            if (buffer) g_object_unref(buffer);
            // This URB never reaches `done_`, so its reference has to be dropped here.
            g_object_unref(urbData);
            // As the kernel does: this and every later request fails at once; the node and the
            // uevent follow a moment later, from outside the request's own thread.
            unplugged_ = true;
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            remover_ = std::thread([this] { RemoveNode(); });
            return;
        }
        status = Bulk(in, bytes, length, &actual);
    }
    // The answer is in place when the submission returns; reaping hands the URB back.
    urb->status = status;
    urb->actual_length = actual;
    {
        std::lock_guard lock(mu_);
        // Queued before the submission completes, so a reap that follows at once finds it.
        done_.push_back({urbData, status, actual});
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    if (buffer) g_object_unref(buffer);
}

// Hands URBs back in the order they were submitted. With none waiting, even the blocking form of
// the request gets EAGAIN instead of being held.
void UsbfsDevice::Reap(UMockdevIoctlClient* client) {
    Urb urb{};
    {
        std::lock_guard lock(mu_);
        if (done_.empty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return;
        }
        urb = done_.front();
        done_.pop_front();
    }
    GError* error = nullptr;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    // Stores the address of the program's own URB in its pointer, which is how libusb recognises
    // the transfer that finished.
    if (!slot || !umockdev_ioctl_data_set_ptr(slot, 0, urb.data)) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
    } else {
        umockdev_ioctl_client_complete(client, 0, 0);
    }
    if (slot) g_object_unref(slot);
    // Drops the reference Submit left in the queue, after the completion that still needs the
    // data.
    g_object_unref(urb.data);
}

// Returns 0 or a negative errno for the URB's status. The set-up fields are low byte first: bytes
// 00 03 make the value 0x0300.
int UsbfsDevice::Control(const std::uint8_t* setup, std::uint8_t* data, int length, int* actual) {
    const WireSetup s{setup[0], setup[1], static_cast<std::uint16_t>(setup[2] | (setup[3] << 8)),
                      static_cast<std::uint16_t>(setup[4] | (setup[5] << 8)),
                      static_cast<std::uint16_t>(setup[6] | (setup[7] << 8))};
    {
        std::lock_guard lock(mu_);
        setups_.push_back(s);
    }
    // The set-up packet may not ask for more than the buffer holds; checked before anything below
    // writes to `data`.
    if (s.length > length) return -EOVERFLOW;
    // The language list (string descriptor 0): US English.
    if (s.requestType == 0x80 && s.request == 6 && s.value == 0x0300) {
        // Length 4, type 3, then language 0x0409 low byte first. A request for 2 bytes gets only
        // the first two.
        const std::uint8_t languages[4] = {4, 3, 0x09, 0x04};
        *actual = std::min<int>(s.length, 4);
        std::memcpy(data, languages, static_cast<std::size_t>(*actual));
        return 0;
    }
    // 0xC0 is a vendor read from the device and 0x40 a vendor write to it; any other request
    // stalls.
    if (s.requestType != 0xC0 && s.requestType != 0x40) return -EPIPE;
    const bool read = s.requestType == 0xC0;
    platform::DeviceFiles& files = sim::Simulator::Get().Files();
    platform::IoRecord record;
    files.BeginIo(record);
    platform::IoBlock block{s.value, s.length, data, s.index};
    const platform::IoStart start =
        files.StartIoControl(SimHandle(), read ? platform::kIoctlReadRegisters : platform::kIoctlWriteRegisters,
                             &block, sizeof block, read ? data : nullptr, read ? s.length : 0, record);
    std::uint32_t moved = 0;
    // Register access has to complete at once. One left pending is cancelled before its record is
    // ended, and counts as a stall.
    const bool ok = start == platform::IoStart::kCompleted && files.Result(SimHandle(), record, &moved);
    if (start == platform::IoStart::kPending) files.CancelIo(SimHandle(), record);
    files.EndIo(record);
    if (!ok) return -EPIPE;  // the chip stalls what it does not answer
    *actual = read ? static_cast<int>(moved) : s.length;
    return 0;
}

// Runs one URB as one read or write on the simulated device, and reports the bytes moved even when
// it fails.
int UsbfsDevice::Bulk(bool in, std::uint8_t* data, int length, int* actual) {
    if (in) ++bulkInUrbs_;
    platform::DeviceFiles& files = sim::Simulator::Get().Files();
    platform::IoRecord record;
    files.BeginIo(record);
    const auto n = static_cast<std::uint32_t>(length);
    platform::IoStart start = in ? files.StartRead(SimHandle(), data, n, record)
                                 : files.StartWrite(SimHandle(), data, n, record);
    bool done = start == platform::IoStart::kCompleted;
    // The simulated chip follows its virtual clock to when the lines are there.
    if (start == platform::IoStart::kPending) done = files.Wait(record, 6000);
    std::uint32_t moved = 0;
    bool ok = false;
    if (done) {
        ok = files.Result(SimHandle(), record, &moved);
    } else if (start == platform::IoStart::kPending) {
        // After a wait that ran out, the transfer is cancelled first and its result fetched next,
        // so that `moved` is taken before the record ends.
        files.CancelIo(SimHandle(), record);
        files.Result(SimHandle(), record, &moved);
    }
    files.EndIo(record);
    *actual = static_cast<int>(moved);
    if (ok) return 0;
    // A transfer that finished with an error is a stall; one that never finished is a timeout.
    return done ? -EPIPE : -ETIMEDOUT;
}

}  // namespace n40::test
