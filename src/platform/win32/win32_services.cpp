// Win32 implementations of the platform services: the still-image driver's device files with
// overlapped I/O, the tick count, the registry, the shell's folders, message boxes and debugger output.
#include <windows.h>
#include <shlobj.h>
// The seam names its notice MessageBox; the system header would rename it.
#undef MessageBox

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/system_services.h"

namespace n40::platform {
namespace {

static_assert(sizeof(OVERLAPPED) <= sizeof(IoRecord::state), "an OVERLAPPED record fits the transfer record");
static_assert(alignof(OVERLAPPED) <= 8, "the transfer record is aligned for an OVERLAPPED record");
// The driver's register request record as the caller's system lays it out.
static_assert(sizeof(IoBlock) == (sizeof(void*) == 8 ? 24 : 16), "IO_BLOCK is 16 bytes on x86, 24 on x64");

OVERLAPPED& Overlapped(IoRecord& record) { return *reinterpret_cast<OVERLAPPED*>(record.state); }
HANDLE ToHandle(DeviceHandle device) { return reinterpret_cast<HANDLE>(device); }

// Translates the start of an overlapped call: finished at once, in flight, or refused.
IoStart Started(BOOL ok) {
    if (ok) return IoStart::kCompleted;
    return GetLastError() == ERROR_IO_PENDING ? IoStart::kPending : IoStart::kFailed;
}

// --- device files -----------------------------------------------------------------------------------

class Win32DeviceFiles final : public DeviceFiles {
public:
    DeviceHandle Open(const char* name) override {
        if (!name) return kInvalidDevice;
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) return kInvalidDevice;
        std::lock_guard lock(mutex_);
        open_.insert(h);
        return reinterpret_cast<DeviceHandle>(h);
    }

    void Close(DeviceHandle device) override {
        // Only a handle this object opened and has not closed: one released at unload may have been
        // given to something else since.
        std::lock_guard lock(mutex_);
        if (open_.erase(ToHandle(device)) == 1) CloseHandle(ToHandle(device));
    }

    // The device files still open and the channel's event, at the DLL's unload (the exit guard runs
    // from DLL_PROCESS_DETACH): nothing of them outlives the module. No thread belongs to them.
    void Release() {
        std::lock_guard lock(mutex_);
        for (HANDLE h : open_) {
            CancelIoEx(h, nullptr);
            CloseHandle(h);
        }
        open_.clear();
        CloseChannelEvent();
    }

    bool CreateChannelEvent() override {
        CloseChannelEvent();
        channelEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return channelEvent_ != nullptr;
    }

    void CloseChannelEvent() override {
        if (channelEvent_) CloseHandle(channelEvent_);
        channelEvent_ = nullptr;
    }

    bool BeginIo(IoRecord& record) override {
        // Each transfer has its own manual-reset event, not signalled, in a zeroed record.
        OVERLAPPED& ov = *new (record.state) OVERLAPPED{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!ov.hEvent) return false;
        ResetEvent(ov.hEvent);
        return true;
    }

    void EndIo(IoRecord& record) override {
        OVERLAPPED& ov = Overlapped(record);
        if (ov.hEvent) CloseHandle(ov.hEvent);
        ov.hEvent = nullptr;
    }

    IoStart StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                           std::uint32_t outLength, IoRecord& record) override {
        DWORD returned = 0;
        return Started(DeviceIoControl(ToHandle(device), code, const_cast<void*>(in), inLength, out, outLength,
                                       &returned, &Overlapped(record)));
    }

    IoStart StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) override {
        return Started(ReadFile(ToHandle(device), buffer, length, nullptr, &Overlapped(record)));
    }

    IoStart StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) override {
        return Started(WriteFile(ToHandle(device), buffer, length, nullptr, &Overlapped(record)));
    }

    bool Wait(IoRecord& record, std::uint32_t timeoutMs) override {
        return WaitForSingleObject(Overlapped(record).hEvent, timeoutMs) != WAIT_TIMEOUT;
    }

    bool Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) override {
        DWORD count = 0;
        const BOOL ok = GetOverlappedResult(ToHandle(device), &Overlapped(record), &count, FALSE);
        if (transferred) *transferred = ok ? count : 0;
        return ok != FALSE;
    }

    void CancelIo(DeviceHandle device, IoRecord& record) override {
        // The driver may still write into the caller's buffer until the cancelled transfer has
        // completed: wait for that completion, so the buffer and the record may go out of scope.
        OVERLAPPED& ov = Overlapped(record);
        if (CancelIoEx(ToHandle(device), &ov) || GetLastError() != ERROR_NOT_FOUND) {
            DWORD ignored = 0;
            GetOverlappedResult(ToHandle(device), &ov, &ignored, TRUE);
        }
    }

    bool Flush(DeviceHandle device) override { return FlushFileBuffers(ToHandle(device)) != FALSE; }

private:
    HANDLE channelEvent_ = nullptr;
    std::mutex mutex_;
    std::set<HANDLE> open_;
};

// --- clock ------------------------------------------------------------------------------------------

class Win32Clock final : public Clock {
public:
    std::uint32_t TickCount() override { return GetTickCount(); }
    void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
};

// --- registry ---------------------------------------------------------------------------------------

class Win32Registry final : public Registry {
public:
    bool ReadLocalMachineString(const char* key, const char* value, char* buffer, std::size_t size) override {
        if (!key || !value || !buffer || size == 0) return false;
        // A 32-bit driver reads the 32-bit view, as the 32-bit applications that installed it wrote it.
#if defined(_WIN64)
        const REGSAM view = 0;
#else
        const REGSAM view = KEY_WOW64_32KEY;
#endif
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | view, &h) != ERROR_SUCCESS) return false;
        // One byte more than the caller's room: a value that needs it did not fit, and a stored string
        // without its terminator still gets one.
        std::string data(size + 1, '\0');
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(size);
        const LONG rc = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
        RegCloseKey(h);
        if (rc != ERROR_SUCCESS || type != REG_SZ) return false;  // missing, too long, or not a string
        const std::size_t length = strnlen(data.data(), bytes);
        if (length + 1 > size) return false;  // never a cut-short folder
        std::memcpy(buffer, data.data(), length);
        buffer[length] = '\0';
        return true;
    }
};

// --- shell ------------------------------------------------------------------------------------------

class Win32Shell final : public Shell {
public:
    bool CommonAppDataFolder(char* buffer, std::size_t size) override {
        if (!buffer || size == 0) return false;
        char path[MAX_PATH] = {};
        // Not created when missing (no CSIDL_FLAG_CREATE).
        if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return false;
        std::size_t length = strnlen(path, sizeof path);
        while (length > 3 && (path[length - 1] == '\\' || path[length - 1] == '/')) path[--length] = '\0';
        if (length == 0 || length + 1 > size) return false;
        std::memcpy(buffer, path, length + 1);
        return true;
    }

    std::uint32_t CurrentDirectory(char* buffer, std::uint32_t size) override {
        if (!buffer || size == 0) return 0;
        const DWORD n = GetCurrentDirectoryA(size, buffer);
        return n < size ? n : 0;  // a larger answer is the size the directory would need
    }
};

// --- notices ----------------------------------------------------------------------------------------

// A host or a test that must never be stopped by a modal box sets NORVEX40_MESSAGEBOX=debug: the
// text then goes to the debugger output instead.
bool MessageBoxToDebugger() {
    char value[16] = {};
    const DWORD n = GetEnvironmentVariableA("NORVEX40_MESSAGEBOX", value, sizeof value);
    return n > 0 && n < sizeof value && lstrcmpiA(value, "debug") == 0;
}

class Win32Notices final : public Notices {
public:
    void MessageBox(const char* text, const char* caption) override {
        text = text ? text : "";
        caption = caption ? caption : "";
        NoticeHooks hooks = Hooks();
        if (hooks.messageBox) {
            hooks.messageBox(text, caption);
            return;
        }
        if (MessageBoxToDebugger()) {
            const std::string line = std::string("norvex40: [") + caption + "] " + text + "\n";
            OutputDebugStringA(line.c_str());
            return;
        }
        ::MessageBoxA(nullptr, text, caption, MB_OK);
    }

    void DebugOutput(const char* text) override {
        text = text ? text : "";
        NoticeHooks hooks = Hooks();
        if (hooks.debugOutput) {
            hooks.debugOutput(text);
            return;
        }
        OutputDebugStringA(text);
    }

    void SetHooks(NoticeHooks hooks) {
        std::lock_guard<std::mutex> lock(mutex_);
        hooks_ = std::move(hooks);
    }

private:
    // A copy, so that a hook runs without the lock held (a message box may take its time).
    NoticeHooks Hooks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return hooks_;
    }

    std::mutex mutex_;
    NoticeHooks hooks_;
};

struct Win32Services {
    Win32DeviceFiles devices;
    Win32Clock clock;
    Win32Registry registry;
    Win32Shell shell;
    Win32Notices notices;
};

// Never destroyed: the library's exit guard may still close a device while the process ends.
Win32Services& Win32() {
    static Win32Services* services = new Win32Services;
    return *services;
}

}  // namespace

const SystemServices& System() {
    static const SystemServices* services = [] {
        Win32Services& w = Win32();
        return new SystemServices{&w.devices, &w.clock, &w.registry, &w.shell, &w.notices};
    }();
    return *services;
}

void SetSystemNoticeHooks(NoticeHooks hooks) { Win32().notices.SetHooks(std::move(hooks)); }

void ReleaseSystemDeviceFiles() { Win32().devices.Release(); }

// A host may set a setting with SetEnvironmentVariable after the C runtime took its copy of the
// environment: only the system's own call sees it.
std::string SystemSetting(const char* name) {
    if (!name) return {};
    std::string value(256, '\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        if (n > 1024 * 1024) return {};  // no setting is that long
        value.resize(n);
    }
}

// --- named mutex ------------------------------------------------------------------------------------

struct NamedMutex {
    HANDLE handle;
};

NamedMutex* CreateNamedMutex(const char* name) {
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    if (!h) return nullptr;
    auto* mutex = new (std::nothrow) NamedMutex{h};
    if (!mutex) CloseHandle(h);
    return mutex;
}

void CloseNamedMutex(NamedMutex* mutex) {
    if (!mutex) return;
    CloseHandle(mutex->handle);
    delete mutex;
}

}  // namespace n40::platform
