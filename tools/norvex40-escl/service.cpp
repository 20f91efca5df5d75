// The scanner's thread, its jobs and their pages.
#include "service.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "calibration.h"
#include "page_scan.h"

namespace n40::escl {
namespace {

using Clock = std::chrono::steady_clock;

// A sheet is scanned ahead while fewer than this many pages wait to be collected: the next sheet
// is in the scanner while the client takes the last one, and memory holds at most a sheet or two.
constexpr std::size_t kPagesAhead = 2;
// Jobs kept for the status document; only the newest keeps its pages.
constexpr std::size_t kJobsKept = 8;
// The scanner's thread looks at the paper sensor and the jobs' time-outs this often when idle.
constexpr auto kTick = std::chrono::milliseconds(500);
// JPEG's frame header holds at most this many rows.
constexpr int kJpegMaxRows = 65535;

// The text form of a random UUID: sixteen random bytes, of which two then carry the version and
// the variant.
std::string NewUuid() {
    std::random_device random;
    std::uint8_t b[16];
    for (std::uint8_t& v : b) v = static_cast<std::uint8_t>(random());
    // The high half of byte 6 becomes 4, the version of a random UUID, and the top two bits of
    // byte 8 become binary 10, its variant: 0xFF turns into 0x4F and 0xBF. The other 122 bits stay
    // random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, four hyphens and the closing zero take 37 of the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace

// Receives one sheet from the page reader and writes its pages as the rows arrive.
class ScannerService::SheetSink final : public frontend::PageSink {
public:
    // ScanJob makes a new sink for each sheet, because writers and row counts are never reset.
    SheetSink(ScannerService& service, std::shared_ptr<Job> job) : service_(service), job_(std::move(job)) {}

    // Runs before the first row and builds what Rows and Finish use. The job's settings are read
    // without the lock: they stay as they are once CreateJob has queued the job.
    bool Begin(const frontend::PageFormat& f) override {
        const JobSettings& s = job_->settings;
        format_ = RowFormat{f.width, f.bitsPerPixel, f.resolution};
        // The window's height in rows plus a quarter inch and 16 rows of slack: 1100 hundredths at
        // 300 dpi give 3300 + 75 + 16 = 3391. The 1LL makes the product 64 bits wide.
        const int maxRows = std::min(kJpegMaxRows, static_cast<int>(1LL * s.page.resolution * s.page.height / 100 +
                                                                    s.page.resolution / 4 + 16));
        // Sized by what the job asked for, not by what the scanner delivers; Rows relies on this
        // to drop an unwanted back.
        sides_.resize(s.duplex ? 2 : 1);
        for (Side& side : sides_) {
            side.keepBits = f.bitsPerPixel == 1;
            // Line art for a PDF matches neither branch and has no writer: its packed rows are the
            // page. Gray and color pages of a PDF become JPEG.
            if (s.format == DocumentFormat::kPng) side.writer = NewPngWriter(format_);
            else if (s.format == DocumentFormat::kJpeg || f.bitsPerPixel != 1) {
                side.writer = NewJpegWriter(format_, maxRows, service_.options_.jpegQuality);
            }
        }
        // CreateJob waits for this flag to answer its client, so it is set under the mutex and
        // announced at once, long before the page is complete.
        std::lock_guard<std::mutex> lock(service_.mutex_);
        job_->sheetIn = true;
        service_.changed_.notify_all();
        return true;
    }

    bool Rows(int side, const std::uint8_t* rows, int count) override {
        if (side < 0 || static_cast<std::size_t>(side) >= sides_.size()) return true;  // a back nobody asked for
        Side& s = sides_[static_cast<std::size_t>(side)];
        // A failed writer ends the call before the bits and the row count grow.
        if (s.writer && !s.writer->Rows(rows, count)) return false;
        if (s.keepBits) s.bits.insert(s.bits.end(), rows, rows + format_.RowBytes() * static_cast<std::size_t>(count));
        s.rows += count;
        return true;
    }

    // The sheet's pages; empty with `*error` when one could not be written.
    std::vector<Page> Finish(std::string* error) {
        // To be called once, after the last row: it ends the writers and moves the kept bits out.
        // The pages come out in the order of the sides, front first.
        std::vector<Page> pages;
        const DocumentFormat format = job_->settings.format;
        for (Side& side : sides_) {
            Page page;
            page.format = format;
            page.width = format_.width;
            page.height = side.rows;
            // The length of a raw row, whatever the compressed file holds.
            page.bytesPerLine = static_cast<long long>(format_.RowBytes());
            page.pdf.width = format_.width;
            page.pdf.height = side.rows;
            page.pdf.resolution = format_.resolution;
            std::shared_ptr<const Bytes> written;
            if (side.writer) {
                Bytes file = side.writer->Finish();
                // One side that fails costs the whole sheet: a front already finished is dropped
                // with it, so no job gets half a sheet.
                if (file.empty()) {
                    *error = "the page could not be encoded";
                    return {};
                }
                written = std::make_shared<const Bytes>(std::move(file));
            }
            // Line art of a JPEG or PNG job comes here too: its file is the encoded one, while a
            // PDF of the whole job takes the bits.
            if (side.keepBits) {
                page.pdf.kind = PdfPage::Kind::kBits;
                page.pdf.data = std::make_shared<const Bytes>(std::move(side.bits));
            } else {
                page.pdf.kind = format == DocumentFormat::kPng ? PdfPage::Kind::kPng : PdfPage::Kind::kJpeg;
                // Shares the bytes of the page's own file, without a second copy in memory.
                page.pdf.data = written;
            }
            // In a PDF job each page is handed out as a document of its own. Its image stays in
            // page.pdf, from which a PDF of several pages can be made.
            if (format == DocumentFormat::kPdf) {
                Bytes pdf = MakePdf({page.pdf}, error);
                if (pdf.empty()) return {};
                written = std::make_shared<const Bytes>(std::move(pdf));
            }
            page.file = written;
            pages.push_back(std::move(page));
        }
        return pages;
    }

private:
    struct Side {
        std::unique_ptr<PageWriter> writer;  // the page's file, or its JPEG in a PDF
        bool keepBits = false;               // line art goes into a PDF as its packed rows
        Bytes bits;
        int rows = 0;
    };
    ScannerService& service_;
    std::shared_ptr<Job> job_;
    RowFormat format_;
    std::vector<Side> sides_;
};

ScannerService::ScannerService(const ModelCapabilities& model, ServiceOptions options)
    : model_(model), options_(options) {}

ScannerService::~ScannerService() { Stop(); }

void ScannerService::Start() {
    // The library is still called from the starting thread here, which is allowed only because the
    // scanner's thread does not exist yet.
    paperOn_ = IO_IsPaperOn() == 1;
    calibration_.needed = IO_IsCalibrationNeeded() == 1;
    thread_ = std::thread([this] { Run(); });
}

void ScannerService::Stop() {
    {
        // The flag changes under the mutex, so a thread that has just tested it and is about to
        // sleep cannot miss the wake-up that follows.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // ScanSheet polls this flag, so a sheet on its way does not hold up the join until its
        // end.
        if (active_) active_->cancel = true;
    }
    wake_.notify_all();
    changed_.notify_all();
    // Joined without the mutex, which the thread needs to finish. The test lets the destructor
    // call Stop again after an explicit one, or without any Start.
    if (thread_.joinable()) thread_.join();
}

// A completed job still counts while pages wait, since the next CreateJob would clear them: with 3
// pages and 2 handed out the scanner is busy, with 3 handed out it is free. Cancelled and aborted
// jobs do not block a new one, even while their sheet is still leaving.
bool ScannerService::Busy() const {
    if (calibrateAsked_ || calibration_.running) return true;
    if (!active_) return false;
    return active_->state == JobState::kProcessing ||
           (active_->state == JobState::kCompleted && active_->handed < active_->pages.size());
}

// The shared pointer keeps the job alive for a waiting request even when it drops out of the list
// meanwhile.
std::shared_ptr<ScannerService::Job> ScannerService::Find(const std::string& uuid) const {
    for (const std::shared_ptr<Job>& job : jobs_) {
        if (job->uuid == uuid) return job;
    }
    return nullptr;
}

// The one place where a job leaves kProcessing. Clearing sheetsLeft and waking both sides makes
// waiting requests answer and the scanner's thread look again.
void ScannerService::Finish(Job& job, JobState state, const char* reason) {
    job.state = state;
    job.reason = reason;
    job.sheetsLeft = false;
    if (state != JobState::kCompleted) {
        // Pages nobody will collect are dropped; the count stays for the status.
        job.handed = std::max(job.handed, job.pages.size());
    }
    changed_.notify_all();
    wake_.notify_all();
}

JobAnswer ScannerService::CreateJob(const JobSettings& settings) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return {503, "", "the server is stopping"};
    // Refused at once instead of queued: one job at a time owns the scanner.
    if (Busy()) return {503, "", calibration_.running || calibrateAsked_ ? "the scanner is calibrating" : "another job is running"};
    auto job = std::make_shared<Job>();
    job->uuid = NewUuid();
    job->settings = settings;
    job->created = job->touched = Clock::now();
    // Requests that already copied a page keep its bytes, as those are shared. The old jobs'
    // handed counts stay, so they may now exceed the number of pages.
    for (const std::shared_ptr<Job>& old : jobs_) {
        old->pages.clear();
        old->pages.shrink_to_fit();
    }
    jobs_.push_back(job);
    while (jobs_.size() > kJobsKept) jobs_.pop_front();
    active_ = job;
    // The feeder counts as loaded again until this job finds no sheet.
    feederEmpty_ = false;
    wake_.notify_all();
    // The mutex is released while waiting, so the scanner's thread can take the job. If the time
    // runs out while the job is still processing, the answer is 201 all the same and NextPage does
    // the further waiting.
    changed_.wait_for(lock, options_.feedWait,
                      [&] { return job->sheetIn || job->state != JobState::kProcessing || stopping_; });
    // A job that ended without a page is taken off the list, and the client gets an error instead
    // of a job address. The reason is copied first, for the answer.
    if (job->state == JobState::kAborted && job->pages.empty()) {
        const bool empty = feederEmpty_;
        const std::string reason = job->reason;
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
        active_ = nullptr;
        if (empty) return {409, "", "the feeder is empty"};
        return {500, "", "the scanner failed: " + reason};
    }
    return {201, job->uuid, ""};
}

// Hands out pages in order, one a call, and sleeps on changed_ while the scanner's thread is still
// making the next.
PageAnswer ScannerService::NextPage(const std::string& uuid) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::shared_ptr<Job> job = Find(uuid);
    if (!job) return {404, {}, -1};
    job->touched = Clock::now();
    // Fixed once before the loop, so that wake-ups for other events do not lengthen the wait.
    const auto deadline = Clock::now() + options_.pageWait;
    for (;;) {
        // Pages come before the job's state: a completed job with two pages left answers 200, 200
        // and only then 404.
        if (job->handed < job->pages.size()) {
            PageAnswer answer{200, job->pages[job->handed], static_cast<int>(job->handed)};
            ++job->handed;
            wake_.notify_all();  // room for the next sheet
            return answer;
        }
        if (job->state != JobState::kProcessing || !job->sheetsLeft) return {404, {}, -1};
        if (stopping_) return {503, {}, -1};
        // A timeout counts only if nothing arrived with it; a page or a change of state at the
        // last moment goes round the loop once more and gets its own answer.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && job->handed >= job->pages.size() &&
            job->state == JobState::kProcessing) {
            // The client was here all along, so the job's time-out starts from this answer and not
            // from the start of the wait.
            job->touched = Clock::now();
            return {503, {}, -1};
        }
    }
}

void ScannerService::PageNotDelivered(const std::string& uuid, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Job> job = Find(uuid);
    // Only the newest page can be taken back. With index 1 and handed 2 the count returns to 1; if
    // another request has taken page 2 meanwhile, handed is 3 and nothing changes.
    if (!job || index < 0 || job->handed != static_cast<std::size_t>(index) + 1) return;
    // After a cancel or an abort, handed was raised to cover all pages and must stay so, or
    // dropped pages would be offered again.
    if (job->state == JobState::kProcessing || job->state == JobState::kCompleted) job->handed = static_cast<std::size_t>(index);
}

bool ScannerService::LastPage(const std::string& uuid, Page* page) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Job> job = Find(uuid);
    // handed exceeds the number of pages once a newer job or a time-out has cleared them.
    if (!job || job->handed == 0 || job->handed > job->pages.size()) return false;
    job->touched = Clock::now();
    *page = job->pages[job->handed - 1];
    return true;
}

bool ScannerService::CancelJob(const std::string& uuid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Job> job = Find(uuid);
    if (!job) return false;
    // Set even for a job that has ended. It is atomic because ScanSheet's callback reads it
    // without the mutex.
    job->cancel = true;
    if (job->state == JobState::kProcessing || (job->state == JobState::kCompleted && job->handed < job->pages.size())) {
        // The job ends here at once; the scanner's thread notices later and discards the sheet it
        // was working on.
        Finish(*job, JobState::kCanceled, "JobCanceledByUser");
    }
    return true;
}

// Copies the page records, whose bytes are shared, and leaves the handed count alone. `*complete`
// says that the job has ended, in whatever state.
bool ScannerService::AllPages(const std::string& uuid, std::vector<Page>* pages, bool* complete) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Job> job = Find(uuid);
    if (!job || job->pages.empty()) return false;
    job->touched = Clock::now();
    *pages = job->pages;
    *complete = job->state != JobState::kProcessing;
    return true;
}

int ScannerService::StartCalibration() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || Busy()) return 503;
    calibrateAsked_ = true;
    // Set here and not by the scanner's thread, so that jobs are refused and the status shows the
    // calibration from this moment on.
    calibration_.running = true;
    calibration_.result.clear();
    wake_.notify_all();
    return 202;
}

CalibrationState ScannerService::Calibration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibration_;
}

ScannerStatus ScannerService::Status(const std::string& jobBase) const {
    std::lock_guard<std::mutex> lock(mutex_);
    ScannerStatus status;
    const bool scanning = active_ && active_->scanning;
    status.state = calibration_.running ? "Testing"
                   : active_ && active_->state == JobState::kProcessing ? "Processing"
                                                                         : "Idle";
    // The paper sensor lies behind the entry rollers: it sees a sheet being scanned, or one left in
    // the scanner, but not the sheets waiting in the feeder. The feeder counts as empty once a job
    // asked for a sheet that did not come, until the next job.
    status.adfState = scanning                          ? "ScannerAdfProcessing"
                      : jammed_ || paperOn_             ? "ScannerAdfJam"
                      : feederEmpty_                    ? "ScannerAdfEmpty"
                                                        : "ScannerAdfLoaded";
    const auto now = Clock::now();
    // Newest job first.
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
        const Job& j = **it;
        JobStatus s;
        // Joined with nothing between, so the base has to bring its own closing slash.
        s.uri = jobBase + j.uuid;
        s.uuid = j.uuid;
        s.ageSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - j.created).count();
        s.imagesCompleted = static_cast<int>(j.handed);
        // Guarded because the sizes are unsigned: a job with 4 pages handed out and its pages
        // since cleared must give 0, not a wrapped number.
        s.imagesToTransfer = static_cast<int>(j.pages.size() > j.handed ? j.pages.size() - j.handed : 0);
        switch (j.state) {
        case JobState::kProcessing: s.state = "Processing"; break;
        // Completed means that scanning is over; clients see it only when the pages are collected
        // too. With 4 pages and 1 handed out they read Processing, 1 completed, 3 to transfer.
        case JobState::kCompleted: s.state = s.imagesToTransfer > 0 ? "Processing" : "Completed"; break;
        case JobState::kCanceled: s.state = "Canceled"; break;
        case JobState::kAborted: s.state = "Aborted"; break;
        }
        s.reason = j.reason;
        status.jobs.push_back(std::move(s));
    }
    return status;
}

// ---- The scanner's thread ------------------------------------------------------------------------

void ScannerService::Run() {
    // The mutex is held except during work with the scanner, which takes seconds and must not
    // block requests. Since it is held from the tests to the wait, no new work slips in unseen
    // between them.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (calibrateAsked_) {
            calibrateAsked_ = false;
            lock.unlock();
            Calibrate();
            lock.lock();
            continue;
        }
        if (active_ && active_->state == JobState::kProcessing && active_->sheetsLeft) {
            const std::shared_ptr<Job> job = active_;
            lock.unlock();
            ScanJob(job);
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, kTick);
        DropIdleJobs();
        // Work that arrived during the wait goes ahead of the sensor.
        if (stopping_ || calibrateAsked_ || (active_ && active_->state == JobState::kProcessing)) continue;
        lock.unlock();
        const bool paper = IO_IsPaperOn() == 1;
        lock.lock();
        paperOn_ = paper;
    }
}

// Needs the mutex held. Ends a job whose client stopped asking, and releases active_ once an ended
// job has nothing left to collect; the job itself stays listed for the status.
void ScannerService::DropIdleJobs() {
    if (!active_) return;
    Job& job = *active_;
    const bool waiting = job.state == JobState::kProcessing ||
                         (job.state == JobState::kCompleted && job.handed < job.pages.size());
    if (waiting && Clock::now() - job.touched > options_.jobTimeout) {
        job.cancel = true;
        // Before the pages are cleared, because Finish takes the handed count from their number.
        Finish(job, JobState::kAborted, "JobTimedOut");
        job.pages.clear();
        job.pages.shrink_to_fit();
    }
    if (job.state != JobState::kProcessing && job.handed >= job.pages.size() && !job.scanning) active_ = nullptr;
}

// Scans sheet after sheet until the feeder is empty, the job ends or the server stops. The mutex
// is held only between sheets, to decide and to publish.
void ScannerService::ScanJob(const std::shared_ptr<Job>& job) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A two-sided sheet brings two pages, so the next waits until one is collected: 2 - 0
            // holds, 2 - 1 goes on. cancel is tested before the difference, which would wrap after
            // DropIdleJobs cleared the pages.
            while (!stopping_ && !job->cancel && job->pages.size() - job->handed >= kPagesAhead) {
                wake_.wait_for(lock, kTick);
                // Without this a client that went away with two pages waiting would hold the
                // scanner forever.
                DropIdleJobs();
            }
            if (stopping_ || job->cancel || job->state != JobState::kProcessing) return;
            job->scanning = true;
            job->sheetIn = false;
        }
        SheetSink sink(*this, job);
        // Waiting is needed only when the last sheet came back out of the entry; otherwise
        // ScanSheet itself finds out whether there is a sheet.
        const frontend::NextSheet entry = awaitEntry_ ? AwaitEntry(*job) : frontend::NextSheet::kIn;
        frontend::PageOutcome out;
        if (entry == frontend::NextSheet::kIn) {
            out = frontend::ScanSheet(model_, job->settings.page, sink, [&] { return job->cancel.load(); });
            awaitEntry_ = out.sheet == frontend::SheetFate::kReturned;
        } else {
            out.result = entry == frontend::NextSheet::kNone ? frontend::PageResult::kNoSheet : frontend::PageResult::kInterrupted;
        }
        std::string error = out.error;
        std::vector<Page> pages;
        // Outside the mutex, since ending the files and building a PDF takes time.
        if (out.result == frontend::PageResult::kScanned) pages = sink.Finish(&error);

        std::lock_guard<std::mutex> lock(mutex_);
        job->scanning = false;
        jammed_ = out.sheet == frontend::SheetFate::kStuck;
        // The sensor is not read here: only a stuck sheet counts as paper until Run looks again.
        paperOn_ = jammed_;
        // Finish has already set the state and the reason, so this sheet's pages are dropped and
        // the outcome is ignored.
        if (job->state != JobState::kProcessing) {
            changed_.notify_all();
            return;  // cancelled or timed out meanwhile
        }
        switch (out.result) {
        case frontend::PageResult::kScanned:
            if (pages.empty()) {
                std::fprintf(stderr, "norvex40-escl: %s\n", error.c_str());
                Finish(*job, JobState::kAborted, "AbortedBySystem");
                return;
            }
            for (Page& p : pages) job->pages.push_back(std::move(p));
            changed_.notify_all();
            break;
        // The ordinary end of a job: the sheets ran out. Without a single page it is an abort
        // instead, which CreateJob turns into 409 by means of feederEmpty_.
        case frontend::PageResult::kNoSheet:
            feederEmpty_ = true;
            Finish(*job, job->pages.empty() ? JobState::kAborted : JobState::kCompleted,
                   job->pages.empty() ? "JobCanceledNoDocuments" : "JobCompletedSuccessfully");
            return;
        // Pages scanned earlier but not yet collected are given up as well, through Finish.
        case frontend::PageResult::kFailed:
        case frontend::PageResult::kInterrupted:
            std::fprintf(stderr, "norvex40-escl: scan failed: %s\n", error.c_str());
            Finish(*job, JobState::kAborted, "AbortedBySystem");
            return;
        }
    }
}

frontend::NextSheet ScannerService::AwaitEntry(const Job& job) {
    // The callback locks the mutex itself, so the caller must not hold it.
    const frontend::NextSheet next = frontend::WaitForNextSheet(static_cast<int>(options_.feedWait.count()), [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_ || job.cancel ? frontend::WaitVerdict::kInterrupted : frontend::WaitVerdict::kGoOn;
    });
    // On a timeout or an interruption the mark stays, and the next job waits for the sheet to be
    // replaced too.
    if (next == frontend::NextSheet::kIn) awaitEntry_ = false;
    return next;
}

// Called without the mutex; calibration_.running, set by StartCalibration, keeps jobs away
// meanwhile.
void ScannerService::Calibrate() {
    const int calibrated = IO_CalibrateScanner(0);
    // The calibration sheet leaves the scanner as the command-line tool lets it go, so that the next
    // sheet is a page.
    if (calibrated == 1) awaitEntry_ = frontend::ClearCalibrationSheet(model_) == frontend::SheetFate::kReturned;
    // Read before locking, like every call to the library, so that a slow answer holds up no
    // request.
    const bool needed = IO_IsCalibrationNeeded() == 1;
    const bool paper = IO_IsPaperOn() == 1;
    std::lock_guard<std::mutex> lock(mutex_);
    calibration_.running = false;
    calibration_.needed = needed;
    calibration_.result = calibrated == 1 ? "calibrated" : "the calibration failed: is the calibration sheet in the feeder?";
    paperOn_ = paper;
    changed_.notify_all();
}

}  // namespace n40::escl
