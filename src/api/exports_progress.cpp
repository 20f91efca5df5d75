// The export that lets a host follow the calibration progress window.
#include <atomic>
#include <memory>

#include "api/guarded.h"
#include "norvex40.h"
#include "platform/progress_window.h"

namespace {

// Forwards the window's paints to the host's callback. Never destroyed once registered: a window
// thread may still report while the process ends.
class HostProgressListener final : public n40::platform::ProgressListener {
public:
    void Set(ProgressCallback callback) { callback_.store(callback); }

    void BarPainted(n40::platform::ProgressWindowId, const n40::platform::BarRect& bar) override {
        if (ProgressCallback callback = callback_.load()) callback(bar.right, n40::platform::kProgressWindowWidth);
    }
    void WindowDestroyed(n40::platform::ProgressWindowId) override {
        if (ProgressCallback callback = callback_.load()) callback(-1, n40::platform::kProgressWindowWidth);
    }

private:
    std::atomic<ProgressCallback> callback_{nullptr};
};

// Made on first use; a registration that fails deletes the listener, and the next call tries again.
HostProgressListener* Listener() {
    static HostProgressListener* listener = [] {
        auto l = std::make_unique<HostProgressListener>();
        n40::platform::AddProgressListener(l.get());
        return l.release();
    }();
    return listener;
}

}  // namespace

N40_API void N40_CDECL IO_SetProgressCallback(ProgressCallback callback) {
    n40::api::GuardedVoid([callback] { Listener()->Set(callback); });
}
