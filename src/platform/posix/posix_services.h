// The posix implementations of the platform services.
#pragma once

#include <mutex>

#include "platform/platform.h"
#include "platform/posix/libusb_device_files.h"
#include "platform/system_services.h"

namespace n40::platform {

class PosixClock final : public Clock {
public:
    std::uint32_t TickCount() override;
    void Sleep(std::uint32_t ms) override;
    std::uint64_t Microseconds() override;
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
