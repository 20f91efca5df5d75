// Unique new files on Windows: CREATE_NEW under a random suffix, then a C stream on the handle.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdint>
#include <random>

#include "platform/unique_files.h"
#include "platform/win32/win32_files.h"

namespace n40::platform {
namespace {

constexpr int kAttempts = 64;

std::uint64_t NextSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32)};
    return random() ^ counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::FILE* CreateUniqueFile(const std::string& path, FileAccess access, std::string* created) {
    if (created) created->clear();
    if (path.empty() || path.back() == '\\' || path.back() == '/') return nullptr;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".~%012llx", static_cast<unsigned long long>(NextSuffix() & 0xFFFFFFFFFFFFull));
        const std::string name = path + suffix;
        // CREATE_NEW refuses any existing name, a planted link (reparse point) included. The access
        // list is narrowed on this handle while the file is still empty.
        HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return nullptr;
        }
        if (access == FileAccess::kOwnerOnly && !RestrictHandleToOwner(handle)) {
            CloseHandle(handle);
            DeleteFileA(name.c_str());
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
        std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        if (!file) {
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(handle);
            }
            DeleteFileA(name.c_str());
            return nullptr;
        }
        if (created) *created = name;
        return file;
    }
    return nullptr;
}

}  // namespace n40::platform
