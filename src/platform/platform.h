// The seam to the operating system: the few services the library needs, in its own words.
//
// Only src/platform/ (and the simulated scanner beside it) include operating-system headers. Every
// service is an interface with a posix and a win32 implementation; the simulated scanner supplies its
// own device files and clock when the NORVEX40_SIM setting is active, so no layer above this one knows
// whether a device is real or simulated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace n40::platform {

// ---------------------------------------------------------------------------------------------------
// Device files
// ---------------------------------------------------------------------------------------------------

// An open device file; kInvalidDevice when none.
using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kInvalidDevice = -1;

// I/O control codes of the still-image USB driver.
inline constexpr std::uint32_t kIoctlCancelIo = 0x80002004;
inline constexpr std::uint32_t kIoctlReadRegisters = 0x8000200C;
inline constexpr std::uint32_t kIoctlWriteRegisters = 0x80002010;
inline constexpr std::uint32_t kIoctlGetDeviceDescriptor = 0x80002018;
inline constexpr std::uint32_t kIoctlResetPipe = 0x8000201C;

// The register request record of the still-image USB driver (packed to 8: 16 bytes on x86, 24 on x64).
struct IoBlock {
    std::uint32_t uOffset;  // request value
    std::uint32_t uLength;  // data length in bytes
    std::uint8_t* pbyData;  // data (for a write the bytes to send)
    std::uint32_t uIndex;   // request index
};

// The 8-byte answer of kIoctlGetDeviceDescriptor.
struct DeviceDescriptor {
    std::uint16_t usVendorId;
    std::uint16_t usProductId;
    std::uint16_t usBcdDevice;
    std::uint16_t usLanguageId;
};
static_assert(sizeof(DeviceDescriptor) == 8);

// The record of one transfer in flight, owned by the caller for the transfer's whole life (the
// counterpart of an OVERLAPPED record with its event). Implementations keep their state in `state`.
struct IoRecord {
    alignas(8) unsigned char state[64] = {};
};

enum class IoStart {
    kCompleted,  // finished at once; Result() gives the outcome
    kPending,    // in flight; Wait() for it
    kFailed,     // refused; nothing is in flight
};

// A device whose file exists but that this user may not open.
struct RefusedDevice {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bus = 0;
    std::uint8_t address = 0;
};

class DeviceFiles {
public:
    virtual ~DeviceFiles() = default;

    // Opens the device file `name` ("\\.\usbscan0" .. "\\.\usbscan127") for overlapped reading and
    // writing. Returns kInvalidDevice when there is no such device or it cannot be opened.
    virtual DeviceHandle Open(const char* name) = 0;
    // Closes a handle returned by Open. Closing kInvalidDevice does nothing.
    virtual void Close(DeviceHandle device) = 0;

    // A manual-reset event that nothing waits on (the channel keeps one while a device is open).
    // Returns false when it cannot be created.
    virtual bool CreateChannelEvent() = 0;
    virtual void CloseChannelEvent() = 0;

    // Prepares `record` for one transfer (creates its event). False when that fails.
    virtual bool BeginIo(IoRecord& record) = 0;
    // Releases what BeginIo created. Must be called once the transfer is no longer in flight.
    virtual void EndIo(IoRecord& record) = 0;

    // Issue one overlapped transfer. Buffers must stay valid until the transfer has completed or has
    // been cancelled with CancelIo.
    virtual IoStart StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                                   void* out, std::uint32_t outLength, IoRecord& record) = 0;
    virtual IoStart StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) = 0;
    virtual IoStart StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) = 0;

    // Waits up to `timeoutMs` for a pending transfer. True when it completed, false on time-out.
    virtual bool Wait(IoRecord& record, std::uint32_t timeoutMs) = 0;
    // The outcome of a completed transfer, without waiting: true on success, with the byte count.
    virtual bool Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) = 0;
    // Cancels a transfer that is still in flight and waits until the device has let go of its buffers.
    virtual void CancelIo(DeviceHandle device, IoRecord& record) = 0;

    // Pushes out buffered writes. False on failure.
    virtual bool Flush(DeviceHandle device) = 0;

    // The bus number and device address of an open device, for USB traces. False where the device
    // has no place on a real bus (the default).
    virtual bool Location(DeviceHandle /*device*/, std::uint16_t* /*bus*/, std::uint8_t* /*address*/) { return false; }
    // The addresses of the bulk IN and bulk OUT endpoints that reads and writes of an open device go
    // to (IN with bit 7 set), for USB traces. False where the device files do not know them (the
    // default: the still-image driver hides them).
    virtual bool BulkEndpoints(DeviceHandle /*device*/, std::uint8_t* /*in*/, std::uint8_t* /*out*/) { return false; }

    // Whether the last Open of `name` found a device there that this user may not open, and which:
    // a listing shows such a device with its reason instead of leaving it out. False when the last
    // Open succeeded, found no device or failed for another reason (the default: device files that
    // know no permissions).
    virtual bool Refused(const char* /*name*/, RefusedDevice* /*out*/) { return false; }
};

// ---------------------------------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------------------------------

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick count.
    virtual std::uint32_t TickCount() = 0;
    // Blocks the calling thread for `ms` milliseconds.
    virtual void Sleep(std::uint32_t ms) = 0;
    // Microseconds since an arbitrary start, for the time stamps of USB traces; only differences count.
    virtual std::uint64_t Microseconds() { return std::uint64_t{TickCount()} * 1000; }
};

// ---------------------------------------------------------------------------------------------------
// Registry, folders, user notices
// ---------------------------------------------------------------------------------------------------

class Registry {
public:
    virtual ~Registry() = default;
    // Reads the string value `value` of key `key` under the local-machine root into `buffer` (size
    // bytes, NUL-terminated). False when the key or value is missing or does not fit.
    virtual bool ReadLocalMachineString(const char* key, const char* value, char* buffer, std::size_t size) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;
    // The common application-data folder, without a trailing separator, into `buffer` (size bytes).
    // Not created when missing. False when it is unknown or does not fit.
    virtual bool CommonAppDataFolder(char* buffer, std::size_t size) = 0;
    // The process's current directory into `buffer` (size bytes). Returns its length, or 0 on failure
    // (also when it does not fit), as the system's current-directory query does.
    virtual std::uint32_t CurrentDirectory(char* buffer, std::uint32_t size) = 0;
};

// Receives what the library shows to a user; a host or a test may install its own.
struct NoticeHooks {
    std::function<void(const char* text, const char* caption)> messageBox;
    std::function<void(const char* text)> debugOutput;
};

class Notices {
public:
    virtual ~Notices() = default;
    // A modal message box with an OK button and no owner.
    virtual void MessageBox(const char* text, const char* caption) = 0;
    // A line for the system debugger.
    virtual void DebugOutput(const char* text) = 0;
};

// ---------------------------------------------------------------------------------------------------
// The services in force
// ---------------------------------------------------------------------------------------------------

struct Services {
    DeviceFiles* devices = nullptr;
    Clock* clock = nullptr;
    Registry* registry = nullptr;
    Shell* shell = nullptr;
    Notices* notices = nullptr;
};

// The services of this process: the operating system's, with the simulated scanner's device files and
// clock in their place when NORVEX40_SIM is set and a simulator registered. Chosen on first use.
Services& CurrentServices();

// Replaces the device files and clock (the simulated scanner does this); null restores the system's.
void UseDeviceFiles(DeviceFiles* devices);

// Gives back what the system's device files still hold: every device left open is closed, and the
// USB services they started are ended (on Linux libusb's context, and with it its event thread).
// For the library's unload and the end of the process, once nothing uses a device any more: a
// library unloaded with libusb's thread still running would leave it running code that is gone. A
// later Open starts them again.
void ReleaseSystemDevices();
void UseClock(Clock* clock);

// The simulated scanner, where the build holds one, registers how it starts from the NORVEX40_SIM
// setting (configure, then put its device files, clock and device installer in force; false with a
// reason when the setting cannot be parsed). The seam calls it once, the first time the services are
// chosen, when the setting is present; it never names the simulator itself.
using SimulatorStart = bool (*)(const std::string& setting, std::string* error);
void RegisterSimulator(SimulatorStart start);

// USB traces: from now on every transfer through the device files in force (real or simulated) is
// recorded in `path` as a pcap file of Linux usbmon events, until StopUsbTrace. The file is created
// owner-only and never through a symbolic link. False with the reason when it cannot be created; a
// trace that later cannot be written is reported once on the debugger output and the session goes
// on. The NORVEX40_TRACE setting starts one when the services are first chosen.
bool StartUsbTrace(const std::string& path, std::string* why);
void StopUsbTrace();

// Installs hooks for message boxes and debugger output; empty hooks restore the defaults (stderr).
void SetNoticeHooks(NoticeHooks hooks);

inline DeviceFiles& Devices() { return *CurrentServices().devices; }
inline Clock& SystemClock() { return *CurrentServices().clock; }

// The library module's instance handle, stored by the library entry point on Windows (the progress
// window registers its class with it); null where the platform has none.
void SetModuleInstance(void* instance);
void* ModuleInstance();

// A named system mutex that nothing waits on (held while the RX720P hardware control exists).
// Returns null when it cannot be created.
struct NamedMutex;
NamedMutex* CreateNamedMutex(const char* name);
void CloseNamedMutex(NamedMutex* mutex);

// The path separator of this platform, and a helper that turns the library's backslash-separated
// names ("\vantro\scanner\") into the platform's.
char PathSeparator();
std::string NativePath(const std::string& backslashPath);

// Compares two narrow texts ignoring the letter case of ASCII letters; null equals nothing.
bool EqualNoCase(const char* a, const char* b);

// Reads a NORVEX40_* setting. Returns an empty string when it is not set.
std::string Setting(const char* name);

}  // namespace n40::platform
