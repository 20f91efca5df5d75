// Posix implementations of the platform services.
#include "platform/posix/posix_services.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <new>
#include <thread>

namespace n40::platform {

// Never destroyed: the library's exit guard may still close a device while the process ends.
PosixServices& Posix() {
    // The initialiser runs once, on the first call, even when several threads arrive together;
    // each later call returns the same object.
    static PosixServices* services = new PosixServices;
    return *services;
}

// --- clock ------------------------------------------------------------------------------------------

std::uint32_t PosixClock::TickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // The cast keeps the low 32 bits, so the count wraps to 0 after 4294967296 ms, about 49.7
    // days. Measure elapsed time by unsigned subtraction, which stays right across one wrap: 5 -
    // 4294967290 gives 11.
    return static_cast<std::uint32_t>(ms);
}

void PosixClock::Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint64_t PosixClock::Microseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// --- registry ---------------------------------------------------------------------------------------

namespace {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    // Text of blanks alone must leave here, because substr with npos as its start would throw.
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

// Reads the file afresh on each call and stops at the first matching entry. The buffer is written
// only when the result is true.
bool PosixRegistry::ReadLocalMachineString(const char* key, const char* value, char* buffer, std::size_t size) {
    if (!key || !value || !buffer || size == 0) return false;
    const std::string file = Setting("NORVEX40_REGISTRY");
    if (file.empty()) return false;
    std::ifstream in(file);
    if (!in) {
        static std::once_flag reported;
        std::call_once(reported, [&] {
            std::fprintf(stderr, "norvex40: NORVEX40_REGISTRY file '%s' cannot be read; ignored\n", file.c_str());
        });
        return false;
    }
    std::string line;
    bool inKey = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // A lone "[" fails the test on its last character, so the line has at least two characters
        // here and size() - 2 cannot underflow.
        if (line.front() == '[' && line.back() == ']') {
            // Each header sets the flag anew, so a key whose section appears twice is searched in
            // both places.
            inKey = SameText(Trim(line.substr(1, line.size() - 2)), key);
            continue;
        }
        if (!inKey) continue;
        // Only the first '=' separates, so "Args=a=b" yields the name "Args" and the data "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (!SameText(Trim(line.substr(0, eq)), value)) continue;
        const std::string data = Trim(line.substr(eq + 1));
        // The extra byte is the terminating zero: 10 characters need a size of at least 11.
        if (data.size() + 1 > size) return false;  // does not fit: treated as missing
        std::memcpy(buffer, data.c_str(), data.size() + 1);
        return true;
    }
    return false;
}

// --- shell ------------------------------------------------------------------------------------------

bool PosixShell::CommonAppDataFolder(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return false;
    std::string folder = Setting("NORVEX40_APPDATA");
    if (folder.empty()) folder = Setting("XDG_DATA_HOME");
    if (folder.empty()) {
        const std::string home = Setting("HOME");
        if (home.empty()) return false;
        folder = home + "/.local/share";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Checked before the folder is created, so a buffer that is too small leaves the disk
    // untouched.
    if (folder.size() + 1 > size) return false;
    // Unlike the Windows folder, the XDG data home need not exist yet on a fresh account; applications
    // create it when they first store data there.
    std::error_code ignored;
    // The error_code overload reports a failure without throwing. The result is still true then,
    // so true means that the path was delivered, not that the folder exists.
    std::filesystem::create_directories(folder, ignored);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

std::uint32_t PosixShell::CurrentDirectory(char* buffer, std::uint32_t size) {
    if (!buffer || size == 0) return 0;
    // getcwd fails when the path and its terminator do not fit, so 0 also covers a short buffer.
    // The length returned on success excludes the terminator.
    if (!::getcwd(buffer, size)) return 0;
    return static_cast<std::uint32_t>(std::strlen(buffer));
}

// --- notices ----------------------------------------------------------------------------------------

void PosixNotices::MessageBox(const char* text, const char* caption) {
    // The lock is held while the hook runs, so a hook must not call back into this object on the
    // same thread: std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    if (hooks_.messageBox) {
        hooks_.messageBox(text ? text : "", caption ? caption : "");
        return;
    }
    std::fprintf(stderr, "norvex40: [%s] %s\n", caption ? caption : "", text ? text : "");
}

void PosixNotices::DebugOutput(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hooks_.debugOutput) {
        hooks_.debugOutput(text ? text : "");
        return;
    }
    // Linux has no system debugger listening: the lines go to stderr only when NORVEX40_DEBUG asks
    // for them, so that a host's terminal and its own output stay clean.
    static const bool wanted = [] {
        // Evaluated once, on the first line that finds no hook; changing the setting later has no
        // effect.
        const std::string value = Setting("NORVEX40_DEBUG");
        return !value.empty() && value != "0";
    }();
    if (wanted) std::fputs(text ? text : "", stderr);
}

void PosixNotices::SetHooks(NoticeHooks hooks) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces both hooks together; one left empty sends its output back to the stderr path.
    hooks_ = std::move(hooks);
}

}  // namespace n40::platform

namespace n40::platform {

// Nothing in the library waits on the mutex, so an in-process object that carries the name serves.
struct NamedMutex {
    std::string name;
};

// Two calls with the same name give two independent objects, and each needs its own
// CloseNamedMutex.
NamedMutex* CreateNamedMutex(const char* name) { return new (std::nothrow) NamedMutex{name ? name : ""}; }
void CloseNamedMutex(NamedMutex* mutex) { delete mutex; }

}  // namespace n40::platform

namespace n40::platform {

const SystemServices& System() {
    static const SystemServices* services = [] {
        PosixServices& p = Posix();
        // The pointers refer to members of the object behind Posix(), which is never destroyed, so
        // the table stays valid during process exit.
        return new SystemServices{&p.devices, &p.clock, &p.registry, &p.shell, &p.notices};
    }();
    return *services;
}

void SetSystemNoticeHooks(NoticeHooks hooks) { Posix().notices.SetHooks(std::move(hooks)); }

void ReleaseSystemDeviceFiles() { Posix().devices.Release(); }

std::string SystemSetting(const char* name) {
    // getenv returns null for an unset variable, which must not reach the std::string constructor.
    // Unset and empty therefore look the same to the caller.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace n40::platform
