// The next sheet on a model whose sheets leave back through the entry (N40_MODEL_RETURNS_SHEET): it
// can go in only once the sheet before it has been taken out, and the paper sensor at the entry sees
// it when it is in.
#pragma once

#include <functional>

namespace n40::frontend {

enum class NextSheet { kIn, kNone, kInterrupted };

// How long a front end with nobody to ask waits for the next sheet at the entry, by the library's
// clock: time for a person to take the sheet before it out and put the next in.
inline constexpr int kEntryWaitMs = 60000;

// What a wait is told between two looks at the sensor.
enum class WaitVerdict { kGoOn, kNoMoreSheets, kInterrupted };

// Waits until the paper sensor sees a sheet in the entry, looking every quarter of a second by the
// library's clock (the simulator's time when the scanner is simulated), for at most `milliseconds`
// (below 0: without a limit). `between` is asked between two looks: it may end the wait (no more
// sheets, or interrupted); null asks nothing. The scanner must be open.
NextSheet WaitForNextSheet(int milliseconds, const std::function<WaitVerdict()>& between);

}  // namespace n40::frontend
