// A preloaded library for tests that watch a program's file operations in one folder: it counts
// them, writes them to a log, and kills the program with SIGKILL just before the one a test names.
//
//   N40_FILEOPS_DIR=FOLDER      the folder watched (absolute, no trailing '/'); operations on it and
//                               on the files in it count, in the order the program makes them
//   N40_FILEOPS_LOG=FILE        appends "N OP NAME [NAME2]" per operation, names relative to FOLDER
//   N40_FILEOPS_KILL_AT=K       SIGKILL just before operation K (1-based): operations 1..K-1 are done
//   N40_FILEOPS_RENAME_DELAY_MS=D   sleeps D ms before each rename (widens a commit for races)
//
// The operations: open, fopen, fwrite, fflush, fclose, close, fsync, fdatasync, flock, rename,
// unlink and remove, each counted before the system does it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Exported C functions stand in front of the C library's own and ask whether their path,
// descriptor or stream belongs to the watched folder. Path functions compare the path's text;
// descriptor and stream functions look up the name recorded when the file was opened. On a match,
// the functions other than fdopen call Operation first and then the real function, found with
// dlsym and RTLD_NEXT, so an operation that fails has still been counted. They share one Watch:
// its settings are read once from the environment, and its mutex guards the count, the log lines
// and both maps.
struct Watch {
    std::string folder;
    long killAt = 0;
    long delayMs = 0;
    int log = -1;
    long count = 0;
    std::mutex mutex;
    std::map<int, std::string> descriptors;
    std::map<std::FILE*, std::string> streams;
};

// The settings are read at the first call and then stay fixed. The Watch is allocated and not
// freed, so files closed while the program exits still find a live mutex and live maps.
Watch& W() {
    static Watch* watch = [] {
        auto* w = new Watch;
        if (const char* d = std::getenv("N40_FILEOPS_DIR")) w->folder = d;
        if (const char* k = std::getenv("N40_FILEOPS_KILL_AT")) w->killAt = std::atol(k);
        if (const char* k = std::getenv("N40_FILEOPS_RENAME_DELAY_MS")) w->delayMs = std::atol(k);
        if (const char* l = std::getenv("N40_FILEOPS_LOG")) {
            using OpenFn = int (*)(const char*, int, ...);
            // The log is opened through the next library's open: the one defined below would call
            // Inside, and so W() again while this static is still being initialised.
            auto realOpen = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
            w->log = realOpen(l, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        return w;
    }();
    return *watch;
}

// The name of `path` relative to the watched folder ("." for the folder); empty when outside it.
std::string Inside(const char* path) {
    const Watch& w = W();
    if (!path || w.folder.empty()) return {};
    const std::string p = path;
    if (p == w.folder || p == w.folder + "/") return ".";
    // The '/' after the prefix must be there too: with the folder /tmp/d, /tmp/d/a.bmp gives
    // "a.bmp" and /tmp/d/sub/x gives "sub/x", but /tmp/d2/a is outside. Only text is compared, so
    // a relative path or one through a symbolic link does not match.
    if (p.size() > w.folder.size() + 1 && p.compare(0, w.folder.size(), w.folder) == 0 && p[w.folder.size()] == '/') {
        return p.substr(w.folder.size() + 1);
    }
    return {};
}

// One operation: counted, logged, and the end of the program when it is the one to kill at.
void Operation(const char* op, const std::string& name, const std::string& second = {}) {
    Watch& w = W();
    // Counting and writing under one lock keeps the log's lines in number order. The mutex is not
    // recursive, so a caller must not hold it.
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.count;
    // The kill comes before both the log line and the real call: with killAt 3 the log ends at
    // operation 2 and the third never reaches the system.
    if (w.killAt > 0 && w.count >= w.killAt) ::kill(::getpid(), SIGKILL);
    if (w.log >= 0) {
        const std::string line = std::to_string(w.count) + " " + op + " " + name + (second.empty() ? "" : " " + second) + "\n";
        ssize_t ignored = ::write(w.log, line.data(), line.size());
        (void)ignored;
    }
}

// An empty result means the descriptor is not a watched one, and the callers then pass the call
// through uncounted.
std::string DescriptorName(int fd) {
    Watch& w = W();
    std::lock_guard<std::mutex> lock(w.mutex);
    const auto it = w.descriptors.find(fd);
    return it == w.descriptors.end() ? std::string() : it->second;
}

std::string StreamName(std::FILE* file) {
    Watch& w = W();
    std::lock_guard<std::mutex> lock(w.mutex);
    const auto it = w.streams.find(file);
    return it == w.streams.end() ? std::string() : it->second;
}

template <class Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int OpenWatched(const char* which, const char* path, int flags, mode_t mode) {
    using Fn = int (*)(const char*, int, ...);
    static Fn realOpen = Real<Fn>("open");
    static Fn realOpen64 = Real<Fn>("open64");
    const std::string name = Inside(path);
    if (!name.empty()) Operation("open", name);
    const int fd = (std::strcmp(which, "open64") == 0 ? realOpen64 : realOpen)(path, flags, mode);
    // A failed open has been counted but leaves no name behind, as there is no descriptor for
    // later calls to use.
    if (fd >= 0 && !name.empty()) {
        Watch& w = W();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.descriptors[fd] = name;
    }
    return fd;
}

std::FILE* FopenWatched(const char* which, const char* path, const char* mode) {
    using Fn = std::FILE* (*)(const char*, const char*);
    static Fn realFopen = Real<Fn>("fopen");
    static Fn realFopen64 = Real<Fn>("fopen64");
    const std::string name = Inside(path);
    // The mode goes where a rename has its second name, so a log line reads like "4 fopen page.tmp
    // wb".
    if (!name.empty()) Operation("fopen", name, mode ? mode : "");
    std::FILE* file = (std::strcmp(which, "fopen64") == 0 ? realFopen64 : realFopen)(path, mode);
    if (file && !name.empty()) {
        Watch& w = W();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.streams[file] = name;
        // The stream's descriptor gets the name as well, so that an fsync or flock on fileno(file)
        // is counted too.
        w.descriptors[::fileno(file)] = name;
    }
    return file;
}

// Must run before the real close: once the number is free, another thread's open may get it, and
// erasing then would drop the name of that new file.
void Forget(std::FILE* file, int fd) {
    Watch& w = W();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (file) w.streams.erase(file);
    w.descriptors.erase(fd);
}

void Delay() {
    const long ms = W().delayMs;
    if (ms <= 0) return;
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

mode_t ModeArgument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenWatched("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenWatched("open64", path, flags, mode);
}

std::FILE* fopen(const char* path, const char* mode) { return FopenWatched("fopen", path, mode); }
std::FILE* fopen64(const char* path, const char* mode) { return FopenWatched("fopen64", path, mode); }

std::FILE* fdopen(int fd, const char* mode) {
    using Fn = std::FILE* (*)(int, const char*);
    static Fn real = Real<Fn>("fdopen");
    std::FILE* file = real(fd, mode);
    const std::string name = DescriptorName(fd);
    // Not an operation of its own; the stream takes over the descriptor's name so that its fwrite,
    // fflush and fclose calls are counted.
    if (file && !name.empty()) {
        Watch& w = W();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.streams[file] = name;
    }
    return file;
}

size_t fwrite(const void* data, size_t size, size_t count, std::FILE* file) {
    using Fn = size_t (*)(const void*, size_t, size_t, std::FILE*);
    static Fn real = Real<Fn>("fwrite");
    const std::string name = StreamName(file);
    if (!name.empty()) Operation("fwrite", name);
    return real(data, size, count, file);
}

int fflush(std::FILE* file) {
    using Fn = int (*)(std::FILE*);
    static Fn real = Real<Fn>("fflush");
    // A null file asks for a flush of all output streams and has no single name, so it passes
    // uncounted.
    const std::string name = file ? StreamName(file) : std::string();
    if (!name.empty()) Operation("fflush", name);
    return real(file);
}

int fclose(std::FILE* file) {
    using Fn = int (*)(std::FILE*);
    static Fn real = Real<Fn>("fclose");
    const std::string name = StreamName(file);
    if (name.empty()) return real(file);
    Operation("fclose", name);
    // The descriptor's entry goes too, since fclose also closes the descriptor, and fileno may not
    // be used on the stream afterwards.
    Forget(file, ::fileno(file));
    return real(file);
}

int close(int fd) {
    using Fn = int (*)(int);
    static Fn real = Real<Fn>("close");
    const std::string name = DescriptorName(fd);
    if (!name.empty()) {
        Operation("close", name);
        Forget(nullptr, fd);
    }
    return real(fd);
}

int fsync(int fd) {
    using Fn = int (*)(int);
    static Fn real = Real<Fn>("fsync");
    const std::string name = DescriptorName(fd);
    if (!name.empty()) Operation("fsync", name);
    return real(fd);
}

int fdatasync(int fd) {
    using Fn = int (*)(int);
    static Fn real = Real<Fn>("fdatasync");
    const std::string name = DescriptorName(fd);
    // Logged as "fsync", so a reader of the log looks for one word to find either kind of flush.
    if (!name.empty()) Operation("fsync", name);
    return real(fd);
}

int flock(int fd, int operation) {
    using Fn = int (*)(int, int);
    static Fn real = Real<Fn>("flock");
    const std::string name = DescriptorName(fd);
    if (!name.empty()) Operation("flock", name);
    return real(fd, operation);
}

int rename(const char* from, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static Fn real = Real<Fn>("rename");
    const std::string a = Inside(from);
    const std::string b = Inside(to);
    // One end inside the folder is enough, so moves into and out of it count; the outside end is
    // logged with its path as given.
    if (!a.empty() || !b.empty()) {
        // The pause comes before Operation takes the mutex, so other threads can go on with their
        // file operations meanwhile.
        Delay();
        Operation("rename", a.empty() ? from : a, b.empty() ? to : b);
    }
    // Recorded names do not follow the rename: a descriptor still open on the file goes on being
    // logged under the old name.
    return real(from, to);
}

int unlink(const char* path) {
    using Fn = int (*)(const char*);
    static Fn real = Real<Fn>("unlink");
    const std::string name = Inside(path);
    if (!name.empty()) Operation("unlink", name);
    return real(path);
}

int remove(const char* path) {
    using Fn = int (*)(const char*);
    static Fn real = Real<Fn>("remove");
    // A subfolder's path matches as well as a file's, as remove also takes empty folders.
    const std::string name = Inside(path);
    if (!name.empty()) Operation("remove", name);
    return real(path);
}

}  // extern "C"
