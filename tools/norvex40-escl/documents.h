// The XML documents the server answers with: the scanner's capabilities and its status.
#pragma once

#include <string>
#include <vector>

#include "norvex40.h"

namespace n40::escl {

inline constexpr char kProtocolVersion[] = "2.63";

// Who the server is: fixed while it runs.
struct Identity {
    std::string makeAndModel;  // vendor and model
    std::string serial;
    std::string uuid;          // stable for one scanner (see ScannerUuid)
    std::string adminUri;      // the web page; may be empty
    std::string iconUri;       // may be empty
};

// A UUID of the form 8-4-4-4-12 that stays the same for the same model and serial, so that clients
// recognise the scanner again after a restart.
std::string ScannerUuid(const std::string& model, const std::string& serial);

std::string CapabilitiesXml(const ModelCapabilities& model, const Identity& id);

struct JobStatus {
    std::string uri;
    std::string uuid;
    long long ageSeconds = 0;
    int imagesCompleted = 0;
    int imagesToTransfer = 0;
    std::string state;    // Pending, Processing, Completed, Canceled, Aborted
    std::string reason;   // JobScanning, JobCompletedSuccessfully, ...
};

struct ScannerStatus {
    std::string state;     // Idle, Processing, Testing, Stopped, Down
    std::string adfState;  // ScannerAdfLoaded, ScannerAdfEmpty, ScannerAdfJam, ScannerAdfProcessing
    std::vector<JobStatus> jobs;
};

std::string StatusXml(const ScannerStatus& status);

std::string ImageInfoXml(const std::string& jobUri, const std::string& jobUuid, int width, int height, long long bytesPerLine);

}  // namespace n40::escl
