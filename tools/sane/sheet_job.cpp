// One sheet scanned for a frontend: the reader thread and the front's pipe.
#include "sheet_job.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "debug.h"

namespace n40::sane {
namespace {

// The pipe holds up to this much of a page between the scanner and the frontend (where the system
// allows a pipe that large; else its default): a few dozen lines of an A4 colour page at 600 dpi.
constexpr int kPipeBytes = 1 << 20;
// How often a reader waiting for room in the pipe looks at the cancel flag.
constexpr int kCancelPollMs = 20;

void CloseDescriptor(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

}  // namespace

// Receives the page reader's rows: the front into the pipe, the back into memory; line art's bits
// turned to black set, as frontends take it.
class SheetJob::Sink : public frontend::PageSink {
public:
    explicit Sink(SheetJob& job) : job_(job) {}

    bool Begin(const frontend::PageFormat& format) override {
        lineArt_ = format.bitsPerPixel == 1;
        rowBytes_ = format.rowBytes;
        // The bits past a row's last pixel stay clear.
        lastByteMask_ = static_cast<std::uint8_t>(format.width % 8 ? 0xFF << (8 - format.width % 8) : 0xFF);
        {
            std::lock_guard<std::mutex> lock(job_.mutex_);
            job_.format_ = format;
            job_.begun_ = true;
        }
        job_.changed_.notify_all();
        return true;
    }

    bool Rows(int side, const std::uint8_t* rows, int count) override {
        const std::size_t size = rowBytes_ * static_cast<std::size_t>(count);
        try {
            if (lineArt_) {
                inverted_.resize(size);
                for (std::size_t i = 0; i < size; ++i) inverted_[i] = static_cast<std::uint8_t>(~rows[i]);
                for (std::size_t last = rowBytes_ - 1; last < size; last += rowBytes_) inverted_[last] &= lastByteMask_;
                rows = inverted_.data();
            }
            if (side != 0) {
                job_.back_.insert(job_.back_.end(), rows, rows + size);
                return true;
            }
        } catch (const std::bad_alloc&) {
            std::lock_guard<std::mutex> lock(job_.mutex_);
            job_.noMemory_ = true;
            return false;
        }
        return job_.WriteFront(rows, size);
    }

private:
    SheetJob& job_;
    bool lineArt_ = false;
    std::size_t rowBytes_ = 0;
    std::uint8_t lastByteMask_ = 0xFF;
    std::vector<std::uint8_t> inverted_;
};

SheetJob::SheetJob(const ModelCapabilities& model, const frontend::PageSettings& settings,
                   const std::atomic<bool>& cancelled, std::mutex& library)
    : cancelled_(cancelled), library_(library) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Debug(1, "no pipe for the page: %s", std::strerror(errno));
        outcome_.error = "no pipe for the page";
        ended_ = true;
        return;
    }
    frontRead_ = fds[0];
    frontWrite_ = fds[1];
    ::fcntl(frontWrite_, F_SETPIPE_SZ, kPipeBytes);
    ::fcntl(frontWrite_, F_SETFL, ::fcntl(frontWrite_, F_GETFL) | O_NONBLOCK);
    // The reader takes no signals: a frontend's handlers run on the frontend's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        reader_ = std::thread([this, &model, settings] { Run(model, settings); });
    } catch (const std::system_error& e) {
        Debug(1, "no reader thread for the page: %s", e.what());
        outcome_.error = "no reader thread";
        ended_ = true;
        CloseDescriptor(&frontWrite_);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

SheetJob::~SheetJob() {
    abandoned_ = true;
    if (reader_.joinable()) reader_.join();
    CloseDescriptor(&frontWrite_);
    CloseDescriptor(&frontRead_);
}

void SheetJob::Run(const ModelCapabilities& model, const frontend::PageSettings& settings) {
    Sink sink(*this);
    frontend::PageOutcome outcome;
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(library_);
        outcome = frontend::ScanSheet(model, settings, sink, [this] { return Cancelled(); });
        if (outcome.result == frontend::PageResult::kFailed) reason = LibraryReason();
    }
    switch (outcome.result) {
    case frontend::PageResult::kScanned: Debug(2, "sheet scanned: %lld lines a side", outcome.lines); break;
    case frontend::PageResult::kNoSheet: Debug(2, "no sheet in the feeder"); break;
    case frontend::PageResult::kInterrupted: Debug(2, "page cancelled after %lld lines", outcome.lines); break;
    case frontend::PageResult::kFailed:
        Debug(1, "the page failed: %s%s", outcome.error.c_str(), reason.c_str());
        break;
    }
    static const char* const kFates[] = {"was not drawn in", "was ejected", "came back out of the entry",
                                         "did not leave the scanner"};
    Debug(outcome.sheet == frontend::SheetFate::kStuck ? 1 : 3, "the sheet %s", kFates[static_cast<int>(outcome.sheet)]);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome_ = outcome;
        ended_ = true;
        // The end of the pipe tells sane_read that the front is complete, after the outcome is kept.
        CloseDescriptor(&frontWrite_);
    }
    changed_.notify_all();
}

bool SheetJob::WriteFront(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (Cancelled()) return false;
        const ssize_t written = ::write(frontWrite_, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) {
            Debug(1, "the page's pipe failed: %s", std::strerror(errno));
            return false;
        }
        // Full: the frontend has not taken the lines yet.
        pollfd room{frontWrite_, POLLOUT, 0};
        ::poll(&room, 1, kCancelPollMs);
    }
    return true;
}

SANE_Status SheetJob::Status() const {
    switch (outcome_.result) {
    case frontend::PageResult::kScanned: return SANE_STATUS_EOF;
    case frontend::PageResult::kNoSheet: return SANE_STATUS_NO_DOCS;
    case frontend::PageResult::kInterrupted: return SANE_STATUS_CANCELLED;
    case frontend::PageResult::kFailed: break;
    }
    if (outcome_.sheet == frontend::SheetFate::kStuck) return SANE_STATUS_JAMMED;
    if (noMemory_) return SANE_STATUS_NO_MEM;
    return SANE_STATUS_IO_ERROR;
}

SANE_Status SheetJob::WaitForPage(frontend::PageFormat* format) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return begun_ || ended_; });
    if (begun_) {
        *format = format_;
        return SANE_STATUS_GOOD;
    }
    const SANE_Status status = Status();
    return status == SANE_STATUS_EOF ? SANE_STATUS_IO_ERROR : status;
}

SANE_Status SheetJob::FrontEnded() {
    if (reader_.joinable()) reader_.join();
    return Status();
}

}  // namespace n40::sane
