// The reason of the operation's failure.
#include "engine/failure_reason.h"

#include <algorithm>
#include <cstring>

namespace n40 {

namespace {
// Holds one text whose first byte doubles as the "taken" mark: further reports are ignored until
// ClearFailureReason zeroes it. FailureReason returns the buffer itself, so its content changes
// with later calls.
char g_reason[kFailureReasonBytes] = {};
}  // namespace

void ReportFailure(std::string_view reason) {
    if (g_reason[0] != 0 || reason.empty()) return;
    const std::size_t length = std::min(reason.size(), kFailureReasonBytes - 1);
    std::memcpy(g_reason, reason.data(), length);
    g_reason[length] = 0;
}

void ClearFailureReason() { g_reason[0] = 0; }

const char* FailureReason() { return g_reason; }

}  // namespace n40
