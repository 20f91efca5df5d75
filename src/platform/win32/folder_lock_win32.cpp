// Folder locks on Windows: a named mutex per folder, in the global namespace so that the processes
// of every session share it (the local one where the global cannot be had).
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/folder_lock.h"

namespace n40::platform {
namespace {

// The folder's full path, lower case, without a trailing separator: one name for one folder.
std::string FolderKey(const std::string& folder) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
    std::string key = length > 0 && length < sizeof full ? std::string(full, length) : folder;
    for (char& c : key) {
        c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (key.size() > 3 && key.back() == '\\') key.pop_back();
    return key;
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

HANDLE OpenFolderMutex(const std::string& folder) {
    char name[96];
    const unsigned long long hash = Fnv1a(FolderKey(folder));
    for (const char* space : {"Global\\", "Local\\"}) {
        std::snprintf(name, sizeof name, "%snorvex40-data-folder-%016llx", space, hash);
        if (HANDLE mutex = CreateMutexA(nullptr, FALSE, name)) return mutex;
        // A mutex another user made may still be waited on.
        if (HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name)) return mutex;
    }
    return nullptr;
}

}  // namespace

FolderLock::Outcome FolderLock::Acquire(const std::string& folder, std::uint32_t waitMs) {
    Release();
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Outcome::kUnavailable;
    HANDLE mutex = OpenFolderMutex(folder);
    if (!mutex) return Outcome::kUnavailable;
    // An abandoned mutex (its holder was killed) is ours now, like a free one.
    const DWORD waited = WaitForSingleObject(mutex, waitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        handle_ = reinterpret_cast<std::intptr_t>(mutex);
        return Outcome::kHeld;
    }
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? Outcome::kBusy : Outcome::kUnavailable;
}

void FolderLock::Release() {
    if (handle_ == kNone) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    handle_ = kNone;
}

}  // namespace n40::platform
