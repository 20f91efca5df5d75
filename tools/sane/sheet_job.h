// One sheet scanned for a frontend. A thread of its own runs the shared page reader and passes the
// front's rows, as they come, through a pipe: the bounded queue that sane_read takes them from and
// the descriptor a frontend may wait on. A two-sided sheet's back is kept until the front has been
// read, since a frontend takes the two sides one after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "norvex40.h"
#include "page_scan.h"
#include "sane_abi.h"

namespace n40::sane {

class SheetJob {
public:
    // Starts the reader. `library` is held whenever the reader calls the library (it serves one
    // caller at a time); `cancelled` is the handle's flag, which may be set at any moment. `model`,
    // `cancelled` and `library` outlive the job.
    SheetJob(const ModelCapabilities& model, const frontend::PageSettings& settings,
             const std::atomic<bool>& cancelled, std::mutex& library);
    // Ends a page still being scanned (the sheet leaves the scanner) and waits for the reader.
    ~SheetJob();
    SheetJob(const SheetJob&) = delete;
    SheetJob& operator=(const SheetJob&) = delete;

    // Waits until the sheet is in and its rows are coming (GOOD, with the page's format), or the
    // sheet ended without a page: NO_DOCS, CANCELLED, JAMMED, NO_MEM or IO_ERROR.
    SANE_Status WaitForPage(frontend::PageFormat* format);

    // The read end of the front's pipe; its end of file is the end of the front.
    int FrontDescriptor() const { return frontRead_; }

    // Once the front's pipe has reached its end: EOF when the page was scanned whole, else how it
    // ended (CANCELLED, JAMMED, NO_MEM, IO_ERROR).
    SANE_Status FrontEnded();

    // A two-sided page's back, complete once FrontEnded has answered EOF.
    const std::vector<std::uint8_t>& Back() const { return back_; }

    // Where the sheet went, once the reader is done.
    frontend::SheetFate Sheet() const { return outcome_.sheet; }

private:
    class Sink;
    void Run(const ModelCapabilities& model, const frontend::PageSettings& settings);
    bool Cancelled() const { return cancelled_.load() || abandoned_.load(); }
    // Writes all of `data` to the front's pipe, waiting while it is full; false once cancelled.
    bool WriteFront(const std::uint8_t* data, std::size_t size);
    SANE_Status Status() const;

    const std::atomic<bool>& cancelled_;
    std::atomic<bool> abandoned_{false};
    std::mutex& library_;
    int frontRead_ = -1;
    int frontWrite_ = -1;
    std::vector<std::uint8_t> back_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool begun_ = false;
    bool ended_ = false;
    bool noMemory_ = false;
    frontend::PageFormat format_;
    frontend::PageOutcome outcome_;

    std::thread reader_;
};

}  // namespace n40::sane
