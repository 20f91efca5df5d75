// The progress window on posix: a window model with its own thread and message loop.
//
// Each Show creates a window (a WindowModel shared by the window thread and the handle) and a thread
// that runs it. The calibrating thread never joins it; the process-wide state keeps every thread it
// started and joins the ended ones on the next Show, and all of them (closing what still exists) when
// the library is unloaded, so no window thread outlives the code and data it uses.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/progress_window.h"

namespace n40::platform {
namespace {

// The messages the window procedure handles; everything else goes to the default handling.
enum class Message { kClose, kSysClose, kChar };

constexpr std::uint32_t kPaintSleepMs = 10;

// One window and its message queue.
struct WindowModel {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Message> posted;
    int sentPaints = 0;          // synchronous repaint requests not yet handled
    std::uint64_t paintsAsked = 0;
    std::uint64_t paintsDone = 0;
    bool created = false;
    bool shown = false;  // created, shown and painted once
    bool destroyed = false;
    bool threadEnded = false;
};

// The listeners; never destroyed, so a window thread ending at process exit can still reach it.
struct ListenerRegistry {
    std::mutex mutex;
    std::vector<ProgressListener*> listeners;

    template <class Call>
    void Notify(Call call) {
        std::lock_guard<std::mutex> lock(mutex);
        for (ProgressListener* l : listeners) call(*l);
    }
};

ListenerRegistry& Listeners() {
    static ListenerRegistry* registry = new ListenerRegistry;
    return *registry;
}

class PosixProgressWindow final : public ProgressWindow {
public:
    explicit PosixProgressWindow(ProgressWindowId id) : id_(id) {}
    ~PosixProgressWindow() override { ShutDown(); }

    void Show(int right) override {
        right_.store(right);
        std::shared_ptr<WindowModel> model(new (std::nothrow) WindowModel);
        if (!model) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            JoinEndedLocked();
            // No thread, no window: the steps then have nothing to paint. The room for the thread is
            // made first, so that a started thread is always kept.
            std::thread thread;
            try {
                threads_.reserve(threads_.size() + 1);
                thread = std::thread(&PosixProgressWindow::Run, this, model);
            } catch (...) {
                return;
            }
            threads_.emplace_back(std::move(thread), model);
            current_ = model;
        }
        // Wait until the window is created and shown, so that the first step already reaches it.
        std::unique_lock<std::mutex> lock(model->mutex);
        model->changed.wait(lock, [&] { return model->shown || model->threadEnded; });
    }

    void SetBarRight(int right) override {
        right_.store(right);
        if (right <= 0) return;  // an empty rectangle invalidates nothing
        const std::shared_ptr<WindowModel> model = Current();
        if (!model) return;
        std::unique_lock<std::mutex> lock(model->mutex);
        if (!model->created || model->destroyed) return;
        const std::uint64_t ticket = ++model->paintsAsked;
        ++model->sentPaints;
        model->changed.notify_all();
        // Updated now: the window thread paints before the redraw returns.
        model->changed.wait(lock, [&] { return model->paintsDone >= ticket || model->destroyed; });
    }

    void PostClose() override { Post(Message::kClose); }
    void PostChar(char) override { Post(Message::kChar); }
    void PostSystemClose() override { Post(Message::kSysClose); }

    BarRect Bar() const override { return BarRect{0, 0, right_.load(), kProgressWindowHeight}; }

    bool WindowExists() const override {
        const std::shared_ptr<WindowModel> model = Current();
        if (!model) return false;
        std::lock_guard<std::mutex> lock(model->mutex);
        return model->created && !model->destroyed;
    }

    bool ThreadRunning() const override {
        const std::shared_ptr<WindowModel> model = Current();
        if (!model) return false;
        std::lock_guard<std::mutex> lock(model->mutex);
        return !model->threadEnded;
    }

    // Closes every window of this bar that still exists and joins every thread.
    void ShutDown() {
        std::vector<std::pair<std::thread, std::shared_ptr<WindowModel>>> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& [thread, model] : threads) {
            {
                std::lock_guard<std::mutex> lock(model->mutex);
                if (!model->destroyed) model->posted.push_back(Message::kClose);
                model->changed.notify_all();
            }
            if (thread.joinable()) thread.join();
        }
    }

private:
    std::shared_ptr<WindowModel> Current() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return current_;
    }

    // A posted message reaches only a window that exists (posting to a destroyed one fails).
    void Post(Message message) {
        const std::shared_ptr<WindowModel> model = Current();
        if (!model) return;
        std::lock_guard<std::mutex> lock(model->mutex);
        if (!model->created || model->destroyed) return;
        model->posted.push_back(message);
        model->changed.notify_all();
    }

    void JoinEndedLocked() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            bool ended = false;
            {
                std::lock_guard<std::mutex> lock(it->second->mutex);
                ended = it->second->threadEnded;
            }
            if (ended) {
                if (it->first.joinable()) it->first.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The window thread: create, show and paint once, then the message loop until the quit message.
    void Run(std::shared_ptr<WindowModel> model) {
        {
            std::lock_guard<std::mutex> lock(model->mutex);
            model->created = true;
            model->changed.notify_all();
        }
        Listeners().Notify([&](ProgressListener& l) {
            l.WindowCreated(id_, kProgressWindowWidth, kProgressWindowHeight);
        });
        Paint(*model);  // showing and updating the new window paints its client area
        {
            std::lock_guard<std::mutex> lock(model->mutex);
            model->shown = true;
            model->changed.notify_all();
        }

        bool quit = false;
        while (!quit) {
            Message message;
            bool sentPaint = false;
            {
                std::unique_lock<std::mutex> lock(model->mutex);
                model->changed.wait(lock, [&] { return model->sentPaints > 0 || !model->posted.empty(); });
                // Sent messages (the synchronous repaints) come before posted ones.
                if (model->sentPaints > 0) {
                    --model->sentPaints;
                    sentPaint = true;
                } else {
                    message = model->posted.front();
                    model->posted.pop_front();
                }
            }
            if (sentPaint) {
                Paint(*model);
                std::lock_guard<std::mutex> lock(model->mutex);
                ++model->paintsDone;
                model->changed.notify_all();
                continue;
            }
            switch (message) {
                case Message::kClose:
                case Message::kSysClose:  // the system close becomes a close message
                    Destroy(*model);
                    quit = true;  // the destroy message posts the quit message
                    break;
                case Message::kChar:
                    break;  // typing into the bar does nothing
            }
        }
        std::lock_guard<std::mutex> lock(model->mutex);
        model->threadEnded = true;
        model->changed.notify_all();
    }

    void Paint(WindowModel&) {
        // Real time, whatever clock the rest of the library runs on.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPaintSleepMs));
        const BarRect bar = Bar();
        Listeners().Notify([&](ProgressListener& l) { l.BarPainted(id_, bar); });
    }

    void Destroy(WindowModel& model) {
        {
            std::lock_guard<std::mutex> lock(model.mutex);
            model.destroyed = true;
            model.posted.clear();
            model.sentPaints = 0;
            model.changed.notify_all();  // releases a repaint that waits for this window
        }
        Listeners().Notify([&](ProgressListener& l) { l.WindowDestroyed(id_); });
    }

    const ProgressWindowId id_;
    std::atomic<int> right_{0};  // the bar rectangle's right edge; the only value the threads share
    mutable std::mutex mutex_;   // guards current_ and threads_
    std::shared_ptr<WindowModel> current_;
    std::vector<std::pair<std::thread, std::shared_ptr<WindowModel>>> threads_;
};

// The two bars. Destroyed at unload, which closes their windows and joins their threads.
struct ProgressWindows {
    PosixProgressWindow shared{ProgressWindowId::kShared};
    PosixProgressWindow rx720p{ProgressWindowId::kRX720P};
};

ProgressWindows& Windows() {
    static ProgressWindows windows;
    return windows;
}

}  // namespace

void AddProgressListener(ProgressListener* listener) {
    if (!listener) return;
    ListenerRegistry& r = Listeners();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (ProgressListener* l : r.listeners) {
        if (l == listener) return;
    }
    r.listeners.push_back(listener);
}

void RemoveProgressListener(ProgressListener* listener) {
    ListenerRegistry& r = Listeners();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.listeners.begin(); it != r.listeners.end(); ++it) {
        if (*it == listener) {
            r.listeners.erase(it);
            return;
        }
    }
}

ProgressWindow& ProgressWindowFor(ProgressWindowId id) {
    ProgressWindows& w = Windows();
    return id == ProgressWindowId::kRX720P ? static_cast<ProgressWindow&>(w.rx720p) : w.shared;
}

void ShutDownProgressWindows() {
    ProgressWindows& w = Windows();
    w.shared.ShutDown();
    w.rx720p.ShutDown();
}

}  // namespace n40::platform
