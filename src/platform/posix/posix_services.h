// The posix implementations of the platform services.
#pragma once

#include <mutex>

#include "platform/platform.h"
#include "platform/system_services.h"

namespace n40::platform {

// Real scanners are reached through a libusb backend that is not part of this build yet: without the
// simulator there are no device files, so every open fails and the library reports no scanner.
class PosixDeviceFiles final : public DeviceFiles {
public:
    DeviceHandle Open(const char* name) override;
    void Close(DeviceHandle device) override;
    bool CreateChannelEvent() override;
    void CloseChannelEvent() override;
    bool BeginIo(IoRecord& record) override;
    void EndIo(IoRecord& record) override;
    IoStart StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                           void* out, std::uint32_t outLength, IoRecord& record) override;
    IoStart StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) override;
    IoStart StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) override;
    bool Wait(IoRecord& record, std::uint32_t timeoutMs) override;
    bool Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) override;
    void CancelIo(DeviceHandle device, IoRecord& record) override;
    bool Flush(DeviceHandle device) override;
};

class PosixClock final : public Clock {
public:
    std::uint32_t TickCount() override;
    void Sleep(std::uint32_t ms) override;
};

// The registry stands in as a small key/value file named by NORVEX40_REGISTRY:
//   [SoftWare\Corvalis\FolioSmith EZ]
//   InstallPath=/opt/foliosmith
// Keys and value names compare ignoring letter case; '#' starts a comment line.
class PosixRegistry final : public Registry {
public:
    bool ReadLocalMachineString(const char* key, const char* value, char* buffer, std::size_t size) override;
};

// The common application-data folder is NORVEX40_APPDATA, else $XDG_DATA_HOME, else ~/.local/share.
class PosixShell final : public Shell {
public:
    bool CommonAppDataFolder(char* buffer, std::size_t size) override;
    std::uint32_t CurrentDirectory(char* buffer, std::uint32_t size) override;
};

// Message boxes and debugger lines go to stderr unless a host installed hooks.
class PosixNotices final : public Notices {
public:
    void MessageBox(const char* text, const char* caption) override;
    void DebugOutput(const char* text) override;
    void SetHooks(NoticeHooks hooks);

private:
    std::mutex mutex_;
    NoticeHooks hooks_;
};

struct PosixServices {
    PosixDeviceFiles devices;
    PosixClock clock;
    PosixRegistry registry;
    PosixShell shell;
    PosixNotices notices;
};

PosixServices& Posix();

}  // namespace n40::platform
