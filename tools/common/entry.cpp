// The next sheet at the entry of a model whose sheets leave back through it.
#include "entry.h"

#include "norvex40.h"

namespace n40::frontend {
namespace {

constexpr int kLookMs = 250;

}  // namespace

NextSheet WaitForNextSheet(int milliseconds, const std::function<WaitVerdict()>& between) {
    for (long long waited = 0; milliseconds < 0 || waited < milliseconds; waited += kLookMs) {
        if (IO_WaitForPaper(1, kLookMs) == 1) return NextSheet::kIn;
        switch (between ? between() : WaitVerdict::kGoOn) {
        case WaitVerdict::kGoOn: break;
        case WaitVerdict::kNoMoreSheets: return NextSheet::kNone;
        case WaitVerdict::kInterrupted: return NextSheet::kInterrupted;
        }
    }
    return NextSheet::kNone;
}

}  // namespace n40::frontend
