// Folder locks on POSIX: flock on the folder's own descriptor, polled until the wait is over.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "platform/folder_lock.h"

namespace n40::platform {
namespace {

constexpr long kPollNs = 5 * 1000 * 1000;

}  // namespace

FolderLock::Outcome FolderLock::Acquire(const std::string& folder, std::uint32_t waitMs) {
    Release();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Outcome::kUnavailable;
    // Real time, whatever clock the library's waits run on: the holder is another process.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return Outcome::kHeld;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return Outcome::kUnavailable;
        }
        if (std::chrono::steady_clock::now() >= until) {
            ::close(fd);
            return Outcome::kBusy;
        }
        const timespec pause{0, kPollNs};
        ::nanosleep(&pause, nullptr);
    }
}

void FolderLock::Release() {
    if (handle_ == kNone) return;
    // Closing the only descriptor of this open folder lets the lock go.
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

}  // namespace n40::platform
