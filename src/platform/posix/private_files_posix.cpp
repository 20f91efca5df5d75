// Owner-only files on POSIX: open with mode 0600, fchmod for files that existed, link-based moves.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/private_files.h"

namespace n40::platform {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// write() may accept fewer bytes than asked, so the loop advances by n until nothing is left; a
// signal before any byte was written just repeats the call. With size 0 the data pointer is never
// used and may be null.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool CreatePrivateFile(const std::string& path, const void* data, std::size_t size) {
    if (path.empty() || (size > 0 && !data)) return false;
    // O_NOFOLLOW: a planted symbolic link must not redirect card data elsewhere.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) return false;
    // The mode above applies only to a file that did not exist yet.
    bool ok = fchmod(fd, kOwnerOnly) == 0;
    // Data is written only once the mode is narrowed, so an existing file with wider permissions
    // never receives it.
    ok = ok && WriteAll(fd, data, size);
    // close() comes first in the expression so that the descriptor is released after a failure
    // too; its own error also counts, since a delayed write error may surface there.
    ok = (close(fd) == 0) && ok;
    return ok;
}

std::FILE* OpenPrivateFileForWriting(const std::string& path) {
    if (path.empty()) return nullptr;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) return nullptr;
    if (fchmod(fd, kOwnerOnly) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    // On success the stream owns the descriptor and fclose releases it; only a failed fdopen
    // leaves it to be closed here.
    if (!file) close(fd);
    return file;
}

bool RestrictToOwner(const std::string& path) {
    return !path.empty() && chmod(path.c_str(), kOwnerOnly) == 0;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    // link() refuses an existing target, which rename() would silently replace.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    // Only a target on another file system falls through to copying; an existing target ends here
    // with false.
    if (errno != EXDEV) return false;

    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL keeps the no-replace rule for the copy.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    ok = (close(out) == 0) && ok;
    // The source is removed only after the whole copy was written and closed without error;
    // otherwise the partial target goes and the source stays.
    if (ok) {
        unlink(from.c_str());
    } else {
        unlink(to.c_str());
    }
    return ok;
}

}  // namespace n40::platform
