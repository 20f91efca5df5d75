// A lock on a folder shared between processes: one holder at a time, released when the holder lets
// go or its process ends (killed included).
#pragma once

#include <cstdint>
#include <string>

namespace n40::platform {

class FolderLock {
public:
    enum class Outcome {
        kHeld,         // this object holds the lock
        kBusy,         // another holder kept it for the whole wait
        kUnavailable,  // the folder is missing or cannot be locked on this system
    };

    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of `folder`, waiting up to `waitMs` milliseconds of real time for another
    // holder, in this process or another, to let go (0: one try). POSIX: an advisory lock (flock) on
    // the folder itself, so the folder holds no lock file. Windows: a named mutex whose name comes
    // from the folder's full path, ignoring letter case; one abandoned by a killed process is taken.
    // A holder may not take it a second time: nesting is the caller's.
    Outcome Acquire(const std::string& folder, std::uint32_t waitMs);
    // Lets go; nothing when not held.
    void Release();
    bool Held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

}  // namespace n40::platform
