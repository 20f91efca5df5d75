// Why the library operation in progress failed, in words for the host's user (IO_LastErrorText).
//
// One small process-wide text. The exports clear it when an operation starts and keep what the layers
// below reported when it fails; the first reason reported is the one kept, since what fails after it
// (the closing steps of a calibration, a generic message higher up) follows from it.
#pragma once

#include <cstddef>
#include <string_view>

namespace n40 {

// The longest reason kept, with its terminator; a longer one is cut.
inline constexpr std::size_t kFailureReasonBytes = 512;

// Keeps `reason` unless one was reported since the text was last cleared.
void ReportFailure(std::string_view reason);
void ClearFailureReason();
// The reason reported, "" when none.
const char* FailureReason();

// ReportFailure, then 0: the failure result of most operations.
inline int Failed(std::string_view reason) {
    ReportFailure(reason);
    return 0;
}

}  // namespace n40
