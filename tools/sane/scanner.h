// An open scanner as a frontend holds it (a SANE handle): its options, and the sheet being read.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "norvex40.h"
#include "options.h"
#include "sane_abi.h"
#include "sheet_job.h"

namespace n40::sane {

class Scanner {
public:
    // The library has the scanner of `model` open; `library` is held around every call into it.
    Scanner(std::string name, const ModelCapabilities& model, std::mutex& library);
    // Ends a page still being scanned (the sheet leaves the scanner); the caller closes the scanner.
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    const std::string& Name() const { return name_; }
    const ModelCapabilities& Model() const { return model_; }

    const SANE_Option_Descriptor* Descriptor(int option) const { return options_.Descriptor(option); }
    SANE_Status Control(int option, SANE_Action action, void* value, SANE_Int* info);
    SANE_Status Parameters(SANE_Parameters* params) const;
    SANE_Status Start();
    SANE_Status Read(SANE_Byte* data, SANE_Int max, SANE_Int* length);
    // Only an atomic store: safe from a signal handler and from any thread. The page ends at the
    // reader's next look (the sheet is ejected); the next sane_read answers CANCELLED.
    void Cancel() { cancelled_.store(true); }
    SANE_Status SetIoMode(bool nonBlocking);
    SANE_Status SelectFd(SANE_Int* fd) const;

private:
    // Where the frontend stands with the current image.
    enum class Frame { kNone, kReading, kDone, kCancelled };

    // Drops the sheet being read, waiting for its reader (which ejects a sheet still in).
    void Drop();
    SANE_Status Calibrate();
    void ReadSensors();
    SANE_Status ReadBack(SANE_Byte* data, SANE_Int max, SANE_Int* length);

    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may set the cancel flag");
    std::atomic<bool> cancelled_{false};
    std::string name_;
    ModelCapabilities model_;
    std::mutex& library_;
    OptionSet options_;
    std::unique_ptr<SheetJob> job_;
    Frame frame_ = Frame::kNone;
    int side_ = 0;                 // 0 the front, 1 a two-sided sheet's back
    bool duplex_ = false;
    std::size_t backRead_ = 0;     // bytes of the back handed over
    bool sheetStuck_ = false;      // the last sheet did not leave the scanner
    bool sheetReturned_ = false;   // the last sheet came back out of the entry (no forward eject)
    SANE_Parameters params_{};     // the current image's, exact
};

}  // namespace n40::sane
