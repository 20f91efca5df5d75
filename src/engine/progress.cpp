// The calibration progress bar as the engines drive it.
#include "engine/progress.h"

#include <cstdint>

#include "platform/progress_window.h"

namespace n40 {

namespace {

using platform::ProgressWindowFor;
using platform::ProgressWindowId;

// The remainder is dropped: 12 steps give 40 pixels each, 7 give 68 and end at 476. Zero or fewer
// steps give 0 instead of a division by zero.
int StepWidth(int steps) { return steps > 0 ? kProgressBarWidth / steps : 0; }

// Wraps rather than clamps: -1 becomes 65535, 65536 becomes 0.
int Steps(int k) { return static_cast<int>(static_cast<std::uint16_t>(k)); }

}  // namespace

void ShowProgress(int steps) { ProgressWindowFor(ProgressWindowId::kShared).Show(StepWidth(steps)); }

void StepProgress(int steps, int k) {
    // An absolute position, so a skipped step leaves no lag: step 6 of 12 gives 240.
    ProgressWindowFor(ProgressWindowId::kShared).SetBarRight(StepWidth(steps) * Steps(k));
}

void CloseProgress() { ProgressWindowFor(ProgressWindowId::kShared).PostClose(); }

void ShowProgressRX720P() { ProgressWindowFor(ProgressWindowId::kRX720P).Show(kRX720PProgressStep); }

void StepProgressRX720P(int k) {
    // Step 16 reaches 480, the full width.
    ProgressWindowFor(ProgressWindowId::kRX720P).SetBarRight(kRX720PProgressStep * Steps(k));
}

void CloseProgressRX720P() { ProgressWindowFor(ProgressWindowId::kRX720P).PostClose(); }

}  // namespace n40
