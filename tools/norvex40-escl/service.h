// The scanner behind the server: one thread owns it and is the only caller of the library; the
// request handlers (any number of threads) post jobs and a calibration to it and take the pages it
// scans. Jobs run one at a time, a sheet at a time, each sheet's pages (front, then back) written
// row by row while it is scanned.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "entry.h"
#include "norvex40.h"
#include "page_writers.h"
#include "settings.h"

namespace n40::escl {

struct ServiceOptions {
    std::chrono::milliseconds jobTimeout{std::chrono::seconds(60)};  // no request for a job this long drops it
    std::chrono::milliseconds pageWait{std::chrono::seconds(10)};    // NextDocument holds this long, then 503
    // A new job waits this long for its sheet; on a model that hands each sheet back out of its entry,
    // the next sheet is waited for this long (by the library's clock) once the one before is out.
    std::chrono::milliseconds feedWait{std::chrono::seconds(30)};
    int jpegQuality = 85;
};

// One scanned page as it is handed out.
struct Page {
    std::shared_ptr<const Bytes> file;  // in the job's document format
    DocumentFormat format = DocumentFormat::kJpeg;
    PdfPage pdf;                        // how the page goes into a PDF of the whole job
    int width = 0;
    int height = 0;
    long long bytesPerLine = 0;
};

struct JobAnswer {
    int status = 0;      // HTTP status: 201, 409, 503, ...
    std::string uuid;    // 201
    std::string reason;  // otherwise
};

struct PageAnswer {
    int status = 0;      // 200, 404, 503
    Page page;           // 200
    int index = -1;      // 200: the page's number in the job, from 0
};

struct CalibrationState {
    bool running = false;
    std::string result;  // "", "calibrated", or why it failed
    bool needed = false; // the scanner reports that it is not calibrated
};

class ScannerService {
public:
    // `model` is the model the scanner is driven as; it must have been opened (IO_HasScanner) by the
    // thread that calls Start, before it.
    ScannerService(const ModelCapabilities& model, ServiceOptions options);
    ~ScannerService();
    ScannerService(const ScannerService&) = delete;
    ScannerService& operator=(const ScannerService&) = delete;

    // Starts the scanner's thread; from then on only it calls the library.
    void Start();
    // Ends a job being scanned (its sheet ejected), wakes every waiting request, joins the thread.
    void Stop();

    const ModelCapabilities& Model() const { return model_; }

    // POST of a job: 201 once its first sheet is in the scanner, 409 when the feeder is empty, 503
    // while another job runs or the scanner calibrates.
    JobAnswer CreateJob(const JobSettings& settings);
    // The job's next page; 404 when it has no more (or is unknown), 503 while the next is not ready
    // after the page wait.
    PageAnswer NextPage(const std::string& uuid);
    // A page handed out by NextPage whose transfer broke off: the next NextPage hands it out again.
    void PageNotDelivered(const std::string& uuid, int index);
    // The last page handed out; false when there is none (or no such job).
    bool LastPage(const std::string& uuid, Page* page);
    // Cancels the job (the sheet in the scanner is ejected); false for an unknown job.
    bool CancelJob(const std::string& uuid);
    // Every page of the job, while its pages are kept (the most recent job's); false when not.
    bool AllPages(const std::string& uuid, std::vector<Page>* pages, bool* complete);

    // 202 when the calibration starts, 503 while the scanner is busy.
    int StartCalibration();
    CalibrationState Calibration() const;

    // State, feeder and recent jobs, from what the scanner's thread last saw (never the library).
    ScannerStatus Status(const std::string& jobBase) const;

private:
    enum class JobState { kProcessing, kCompleted, kCanceled, kAborted };
    struct Job {
        std::string uuid;
        JobSettings settings;
        JobState state = JobState::kProcessing;
        std::string reason = "JobScanning";
        std::vector<Page> pages;
        std::size_t handed = 0;     // pages handed out
        bool sheetIn = false;       // the current sheet reached the scan line
        bool sheetsLeft = true;     // the scanner's thread goes on with the next sheet
        bool scanning = false;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point touched;  // the last request for it
        std::atomic<bool> cancel{false};
    };
    class SheetSink;

    void Run();
    void ScanJob(const std::shared_ptr<Job>& job);
    void Calibrate();
    // Waits for the next sheet at the entry after one went back out of it, at most the feed wait;
    // interrupted when the job ends or the server stops.
    frontend::NextSheet AwaitEntry(const Job& job);
    void DropIdleJobs();
    std::shared_ptr<Job> Find(const std::string& uuid) const;  // mutex_ held
    bool Busy() const;                                           // mutex_ held
    void Finish(Job& job, JobState state, const char* reason);   // mutex_ held

    ModelCapabilities model_;
    ServiceOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;       // the scanner's thread: work or stop
    std::condition_variable changed_;    // requests: pages, job states
    std::deque<std::shared_ptr<Job>> jobs_;  // recent jobs, newest last
    std::shared_ptr<Job> active_;
    bool calibrateAsked_ = false;
    CalibrationState calibration_;
    bool paperOn_ = false;
    bool feederEmpty_ = false;   // the last sheet asked for did not come
    bool jammed_ = false;        // a sheet stayed in the scanner
    // (The scanner's thread only.) The last sheet went back out through the entry, where it lies until
    // it is taken: the next one goes in once the paper sensor sees it, or it would be the same again.
    bool awaitEntry_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace n40::escl
