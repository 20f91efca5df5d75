// An open scanner as a frontend holds it.
#include "scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "calibration.h"
#include "debug.h"
#include "entry.h"

namespace n40::sane {
namespace {

// Takes a frontend through the life of a sheet: Start creates a SheetJob whose thread scans, Read
// drains the front from the job's pipe, and a second Start on a two-sided sheet turns to the back
// held in memory. What a call may do depends on frame_ and side_. Cancel sets nothing but
// cancelled_, which the next Read or Start acts on. The reader thread holds library_ for a whole
// sheet, so code here drops the job before taking that lock, or only tries it. Whether the last
// sheet stuck or came back outlives the job in two flags for the next Start.
const char* StatusName(SANE_Status status) {
    switch (status) {
    case SANE_STATUS_GOOD: return "good";
    case SANE_STATUS_EOF: return "end of the image";
    case SANE_STATUS_NO_DOCS: return "no sheet in the feeder";
    case SANE_STATUS_CANCELLED: return "cancelled";
    case SANE_STATUS_JAMMED: return "jammed";
    case SANE_STATUS_NO_MEM: return "out of memory";
    case SANE_STATUS_INVAL: return "invalid";
    case SANE_STATUS_DEVICE_BUSY: return "busy";
    default: return "I/O error";
    }
}

}  // namespace

// options_ is built from the member model_, not from the argument, so model_ must stay declared
// before options_ in the class.
Scanner::Scanner(std::string name, const ModelCapabilities& model, std::mutex& library)
    : name_(std::move(name)), model_(model), library_(library), options_(model_) {}

Scanner::~Scanner() {
    cancelled_ = true;
    Drop();
}

// Destroying the job joins its reader, so this blocks until the scan has wound down. Never call it
// with library_ held: a reader still waiting for that lock could not finish, and the join would
// hang. cancelled_ and the two sheet flags keep their values.
void Scanner::Drop() {
    job_.reset();
    frame_ = Frame::kNone;
    side_ = 0;
}

SANE_Status Scanner::Control(int option, SANE_Action action, void* value, SANE_Int* info) {
    if (info) *info = 0;
    const SANE_Option_Descriptor* d = options_.Descriptor(option);
    if (!d) return SANE_STATUS_INVAL;
    if (action == SANE_ACTION_GET_VALUE) {
        if (option == kOptionScanButton || option == kOptionButton || option == kOptionPageLoaded) ReadSensors();
        return options_.Get(option, value);
    }
    if (action != SANE_ACTION_SET_VALUE) return SANE_STATUS_INVAL;  // no option is set automatically
    // Once Cancel has been called the page no longer blocks changes, even if no Read has noticed
    // yet.
    if (frame_ == Frame::kReading && !cancelled_) return SANE_STATUS_DEVICE_BUSY;
    if (option == kOptionCalibrate) return Calibrate();
    const SANE_Status status = options_.Set(option, value, info);
    Debug(4, "option %s set: %s", d->name, StatusName(status));
    return status;
}

// The sensors are read when no page is being scanned; during a page the reader has the library and
// the last values stand.
void Scanner::ReadSensors() {
    std::unique_lock<std::mutex> lock(library_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // The library's number goes out as it is and also as a yes or no: 2 gives 2 and SANE_TRUE, 0
    // gives 0 and SANE_FALSE.
    const int button = IO_IsButtonDown();
    options_.SetSensor(kOptionButton, button);
    options_.SetSensor(kOptionScanButton, button != 0 ? SANE_TRUE : SANE_FALSE);
    options_.SetSensor(kOptionPageLoaded, IO_IsPaperOn() == 1 ? SANE_TRUE : SANE_FALSE);
}

// Dropping the job also discards a back not yet read, and leaves Read answering INVAL until the
// next Start.
SANE_Status Scanner::Calibrate() {
    Drop();
    std::lock_guard<std::mutex> lock(library_);
    Debug(2, "calibrating the %s on the sheet in the feeder", model_.name);
    if (IO_CalibrateScanner(0) != 1) {
        Debug(1, "the calibration failed%s", LibraryReason().c_str());
        return SANE_STATUS_IO_ERROR;
    }
    // A sheet left behind does not fail the calibration. The flag makes the next Start answer
    // JAMMED while paper is still sensed, or wait for a fresh sheet.
    switch (frontend::ClearCalibrationSheet(model_)) {
    case frontend::SheetFate::kStuck:
        sheetStuck_ = true;
        Debug(1, "calibrated; the calibration sheet did not leave the scanner: take it out by hand");
        break;
    case frontend::SheetFate::kReturned:
        sheetReturned_ = true;
        Debug(1, "calibrated; take the calibration sheet out of the entry and put in the sheet to scan");
        break;
    default: Debug(2, "calibrated; the calibration sheet has left the scanner"); break;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status Scanner::Parameters(SANE_Parameters* params) const {
    if (!params) return SANE_STATUS_INVAL;
    *params = frame_ == Frame::kReading || frame_ == Frame::kDone ? params_ : options_.Estimate();
    return SANE_STATUS_GOOD;
}

SANE_Status Scanner::Start() {
    if (frame_ == Frame::kReading && !cancelled_) return SANE_STATUS_DEVICE_BUSY;
    if (cancelled_) {
        // The old reader watches this same flag by reference, so it is joined before the flag is
        // cleared for the new scan.
        Drop();
        cancelled_ = false;
        sheetReturned_ = false;  // a new scan: the user has had the chance to take the sheet out
    }
    // The back of the two-sided sheet whose front was just read: it was scanned with the front.
    if (frame_ == Frame::kDone && side_ == 0 && duplex_ && job_) {
        side_ = 1;
        backRead_ = 0;
        // Unlike the front's, this count is exact, since the reader has finished: 2,550,000 bytes
        // at 2,550 a line make 1,000 lines. The other parameters carry over from the front.
        params_.lines = static_cast<SANE_Int>(job_->Back().size() / static_cast<std::size_t>(params_.bytes_per_line));
        frame_ = Frame::kReading;
        Debug(3, "sane_start: the back, %d lines", params_.lines);
        return SANE_STATUS_GOOD;
    }
    Drop();
    const frontend::PageSettings settings = options_.Settings();
    const SANE_Parameters estimate = options_.Estimate();
    if (estimate.pixels_per_line < 1 || estimate.lines < 1) {
        Debug(1, "sane_start: the scan area holds no pixel at %d dpi", settings.resolution);
        return SANE_STATUS_INVAL;
    }
    // A model without a forward eject hands each sheet back out through its entry: the next one goes
    // in once the person there has taken it and put the next in, which the paper sensor sees (or the
    // sheet handed back would be scanned again).
    if (sheetReturned_) {
        Debug(2, "sane_start: waiting for the next sheet in the %s's entry", model_.name);
        std::unique_lock<std::mutex> lock(library_);
        // library_ stays held for the whole wait, so the cancel flag is what can end it early. If
        // no sheet comes, sheetReturned_ stays set and the next Start waits again.
        const frontend::NextSheet next = frontend::WaitForNextSheet(frontend::kEntryWaitMs, [this] {
            return cancelled_ ? frontend::WaitVerdict::kInterrupted : frontend::WaitVerdict::kGoOn;
        });
        lock.unlock();
        if (next == frontend::NextSheet::kInterrupted) {
            Drop();
            frame_ = Frame::kCancelled;
            return SANE_STATUS_CANCELLED;
        }
        if (next == frontend::NextSheet::kNone) {
            Debug(1, "sane_start: no next sheet came into the %s's entry", model_.name);
            return SANE_STATUS_NO_DOCS;
        }
        sheetReturned_ = false;
    }
    if (sheetStuck_) {
        std::lock_guard<std::mutex> lock(library_);
        if (IO_IsPaperOn() == 1) {
            Debug(1, "sane_start: the last sheet is still in the scanner: take it out");
            return SANE_STATUS_JAMMED;
        }
        sheetStuck_ = false;
    }
    Debug(3, "sane_start: the next sheet, image type %d at %d dpi%s", static_cast<int>(settings.mode),
          settings.resolution, settings.duplex ? ", both sides" : "");
    try {
        // Only running out of memory is caught here. If the pipe or the thread cannot be made, the
        // job marks itself ended and WaitForPage returns an error at once.
        job_ = std::make_unique<SheetJob>(model_, settings, cancelled_, library_);
    } catch (const std::bad_alloc&) {
        return SANE_STATUS_NO_MEM;
    }
    frontend::PageFormat format;
    const SANE_Status status = job_->WaitForPage(&format);
    if (status != SANE_STATUS_GOOD) {
        job_.reset();
        Debug(2, "sane_start: %s", StatusName(status));
        return status;
    }
    // Kept from the start of the sheet, because options may be changed between the front and the
    // back.
    duplex_ = settings.duplex;
    params_.format = estimate.format;
    params_.last_frame = SANE_TRUE;
    // Depth counts bits per sample, not per pixel: 48 bits a pixel gives 16, 24 gives 8.
    params_.depth = format.bitsPerPixel == 1 ? 1 : format.bitsPerPixel == 16 || format.bitsPerPixel == 48 ? 16 : 8;
    params_.pixels_per_line = format.width;
    params_.bytes_per_line = static_cast<SANE_Int>(format.rowBytes);
    // The page ends with the sheet, whose length nothing measures before it has passed.
    params_.lines = -1;
    frame_ = Frame::kReading;
    side_ = 0;
    Debug(3, "sane_start: the sheet is in, %d pixels a line", params_.pixels_per_line);
    return SANE_STATUS_GOOD;
}

SANE_Status Scanner::Read(SANE_Byte* data, SANE_Int max, SANE_Int* length) {
    if (!length) return SANE_STATUS_INVAL;
    *length = 0;
    if (!data || max < 0) return SANE_STATUS_INVAL;
    // Tested before the state, so a cancel after the last row still answers CANCELLED rather than
    // EOF. The flag stays set until the next Start.
    if (cancelled_ && frame_ != Frame::kNone) {
        Drop();
        frame_ = Frame::kCancelled;
    }
    switch (frame_) {
    case Frame::kNone: return SANE_STATUS_INVAL;
    case Frame::kDone: return SANE_STATUS_EOF;
    case Frame::kCancelled: return SANE_STATUS_CANCELLED;
    case Frame::kReading: break;
    }
    if (side_ == 1) return ReadBack(data, max, length);
    for (;;) {
        const ssize_t got = ::read(job_->FrontDescriptor(), data, static_cast<std::size_t>(max));
        if (got > 0) {
            *length = static_cast<SANE_Int>(got);
            return SANE_STATUS_GOOD;
        }
        // GOOD with a length of zero tells the frontend to try again later; it is not the end.
        if (got < 0 && errno == EAGAIN) return SANE_STATUS_GOOD;  // non-blocking, nothing yet
        if (got < 0 && errno == EINTR) {
            if (!cancelled_) continue;
            Drop();
            frame_ = Frame::kCancelled;
            return SANE_STATUS_CANCELLED;
        }
        if (got < 0) {
            Debug(1, "sane_read: %s", std::strerror(errno));
            Drop();
            return SANE_STATUS_IO_ERROR;
        }
        // The front is complete, or the page ended early.
        const SANE_Status status = job_->FrontEnded();
        // FrontEnded has joined the reader, so its result can be read without a lock. It must be
        // copied before the job is released below.
        sheetStuck_ = job_->Sheet() == frontend::SheetFate::kStuck;
        sheetReturned_ = job_->Sheet() == frontend::SheetFate::kReturned;
        if (status == SANE_STATUS_EOF) {
            frame_ = Frame::kDone;
            // A two-sided job lives on because it owns the back that the next Start hands out.
            if (!duplex_) job_.reset();
        } else {
            Drop();
            frame_ = status == SANE_STATUS_CANCELLED ? Frame::kCancelled : Frame::kNone;
        }
        Debug(3, "sane_read: %s", StatusName(status));
        return status;
    }
}

SANE_Status Scanner::ReadBack(SANE_Byte* data, SANE_Int max, SANE_Int* length) {
    const std::vector<std::uint8_t>& back = job_->Back();
    // backRead_ never passes the size, so the subtraction cannot wrap. A back of 2,500 bytes read
    // with a max of 1,000 gives 1,000, 1,000, 500, then EOF.
    const std::size_t n = std::min(back.size() - backRead_, static_cast<std::size_t>(max));
    if (n == 0) {
        // This frees the vector that `back` refers to, so nothing may use it afterwards.
        job_.reset();
        frame_ = Frame::kDone;
        Debug(3, "sane_read: the back's end");
        return SANE_STATUS_EOF;
    }
    std::memcpy(data, back.data() + backRead_, n);
    backRead_ += n;
    *length = static_cast<SANE_Int>(n);
    return SANE_STATUS_GOOD;
}

// The mode belongs to this sheet's pipe: the next sheet gets a new one, which starts out blocking.
// Reads of the back come from memory and ignore it.
SANE_Status Scanner::SetIoMode(bool nonBlocking) {
    if (frame_ != Frame::kReading) return SANE_STATUS_INVAL;
    const int fd = job_->FrontDescriptor();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        return SANE_STATUS_IO_ERROR;
    }
    return SANE_STATUS_GOOD;
}

// The front's pipe: readable while lines wait, and for good once the front is complete, so a
// frontend that waits on it for the back (which is in memory) never waits.
SANE_Status Scanner::SelectFd(SANE_Int* fd) const {
    if (!fd) return SANE_STATUS_INVAL;
    // The descriptor remains the job's, which closes it when the sheet is dropped, so a frontend
    // must ask again for each sheet.
    if (frame_ != Frame::kReading) return SANE_STATUS_INVAL;
    *fd = job_->FrontDescriptor();
    return SANE_STATUS_GOOD;
}

}  // namespace n40::sane
