// Unique new files on POSIX: O_CREAT | O_EXCL | O_NOFOLLOW under a random suffix.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>

#include "platform/unique_files.h"

namespace n40::platform {
namespace {

// Builds a sibling name with a random hexadecimal suffix and lets the exclusive open decide
// whether it is free, so check and creation are one step. A taken name costs one attempt and
// brings a new suffix; other errors except an interrupted call end the search. The caller owns the
// returned stream and must close it.
constexpr int kAttempts = 64;

std::uint64_t NextSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}() ^ (static_cast<std::uint64_t>(getpid()) << 32)};
    return random() ^ counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::FILE* CreateUniqueFile(const std::string& path, FileAccess access, std::string* created) {
    if (created) created->clear();
    if (path.empty() || path.back() == '/') return nullptr;
    const mode_t mode = access == FileAccess::kOwnerOnly ? (S_IRUSR | S_IWUSR)
                                                         : (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char suffix[24];
        // The mask keeps 48 bits, which fill exactly twelve hex digits: 0x1A gives .~00000000001a.
        std::snprintf(suffix, sizeof suffix, ".~%012llx", static_cast<unsigned long long>(NextSuffix() & 0xFFFFFFFFFFFFull));
        const std::string name = path + suffix;
        // O_EXCL refuses any existing name, a symbolic link included, whether or not it dangles.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return nullptr;
        }
        std::FILE* file = fdopen(fd, "wb");
        if (!file) {
            // No stream took over the descriptor, so it is closed here and the empty file removed.
            close(fd);
            unlink(name.c_str());
            return nullptr;
        }
        if (created) *created = name;
        return file;
    }
    return nullptr;
}

}  // namespace n40::platform
