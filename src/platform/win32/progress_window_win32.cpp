// The progress window on Windows: a real top-most window of class "Progress" on a thread of its own,
// with its message loop.
//
// Each window thread holds a reference to this library while it runs and drops it as it exits
// (FreeLibraryAndExitThread), so a host that unloads the library during a calibration never leaves a
// thread running in unmapped code; the thread is never joined, as the calibrating thread never waits.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/progress_window.h"

namespace n40::platform {
namespace {

constexpr char kClassName[] = "Progress";
constexpr char kTitle[] = "......";
constexpr DWORD kPaintSleepMs = 10;
// Asks the window's thread to paint what is invalid before the sender goes on.
constexpr UINT kUpdateNow = WM_APP + 1;
constexpr UINT kUpdateTimeoutMs = 2000;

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
    static ListenerRegistry* registry = new ListenerRegistry;  // window threads may outlive statics
    return *registry;
}

class Win32ProgressWindow;

// What one window thread needs; owned by the thread, which deletes it as it ends.
struct ThreadStart {
    Win32ProgressWindow* bar;
    HANDLE shown;   // set once the window is created and shown, or its creation failed
    HMODULE module; // the reference the thread holds on this library
};

class Win32ProgressWindow final : public ProgressWindow {
public:
    explicit Win32ProgressWindow(ProgressWindowId id) : id_(id) {}

    void Show(int right) override {
        right_.store(right);
        auto* start = new (std::nothrow) ThreadStart{this, CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
        if (!start) return;
        if (!start->shown) {
            delete start;
            return;
        }
        HANDLE shown = start->shown;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const char*>(&WindowProc),
                           &start->module);
        running_.fetch_add(1);
        HANDLE thread = CreateThread(nullptr, 0, &ThreadMain, start, 0, nullptr);
        if (!thread) {
            running_.fetch_sub(1);
            if (start->module) FreeLibrary(start->module);
            CloseHandle(shown);
            delete start;
            return;
        }
        CloseHandle(thread);  // never joined
        // Wait for the window, so that the first step already reaches it.
        WaitForSingleObject(shown, INFINITE);
        CloseHandle(shown);
    }

    void SetBarRight(int right) override {
        right_.store(right);
        if (right <= 0) return;  // an empty rectangle invalidates nothing
        HWND window = window_.load();
        if (!window || !IsWindow(window)) return;
        const RECT rect{0, 0, right, kProgressWindowHeight};
        RedrawWindow(window, &rect, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        // The window belongs to another thread, where an immediate update is not synchronous on every
        // system: the window's own thread updates it, and the step returns once it has painted.
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(window, kUpdateNow, 0, 0, SMTO_NORMAL, kUpdateTimeoutMs, &ignored);
    }

    void PostClose() override { Post(WM_CLOSE, 0, 0); }
    void PostChar(char c) override { Post(WM_CHAR, static_cast<unsigned char>(c), 1); }
    void PostSystemClose() override { Post(WM_SYSCOMMAND, SC_CLOSE, 0); }

    BarRect Bar() const override { return BarRect{0, 0, right_.load(), kProgressWindowHeight}; }
    bool WindowExists() const override {
        HWND window = window_.load();
        return window && exists_.load() && IsWindow(window);
    }
    bool ThreadRunning() const override { return running_.load() > 0; }

    // Closes the window if it exists and waits (up to `timeoutMs`) until every window thread ended.
    void ShutDown(DWORD timeoutMs) {
        PostClose();
        const DWORD start = GetTickCount();
        while (running_.load() > 0 && GetTickCount() - start < timeoutMs) ::Sleep(5);
    }

private:
    void Post(UINT message, WPARAM w, LPARAM l) {
        HWND window = window_.load();
        if (window && exists_.load()) PostMessageA(window, message, w, l);
    }

    static DWORD WINAPI ThreadMain(void* argument) {
        ThreadStart* start = static_cast<ThreadStart*>(argument);
        Win32ProgressWindow* bar = start->bar;
        const HMODULE module = start->module;
        bar->Run(start->shown);
        delete start;
        bar->running_.fetch_sub(1);
        if (module) FreeLibraryAndExitThread(module, 0);
        return 0;
    }

    void Run(HANDLE shown) {
        HINSTANCE instance = static_cast<HINSTANCE>(ModuleInstance());
        if (!instance) instance = GetModuleHandleA(nullptr);
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &WindowProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_ASTERISK));
        wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNSHADOW + 1));
        wc.lpszClassName = kClassName;
        RegisterClassA(&wc);  // fails harmlessly when an earlier calibration registered it

        const int x = (GetSystemMetrics(SM_CXFULLSCREEN) - kProgressWindowWidth) / 2;
        const int y = (GetSystemMetrics(SM_CYFULLSCREEN) - kProgressWindowHeight) / 2;
        HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, kTitle, WS_POPUP | WS_BORDER | WS_THICKFRAME, x,
                                      y, kProgressWindowWidth, kProgressWindowHeight, nullptr, nullptr, instance,
                                      this);
        if (!window) {
            SetEvent(shown);
            return;
        }
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetEvent(shown);

        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTA*>(l);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* bar = reinterpret_cast<Win32ProgressWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (!bar) return DefWindowProcA(window, message, w, l);
        switch (message) {
            case WM_CREATE:
                bar->window_.store(window);
                bar->exists_.store(true);
                Listeners().Notify([&](ProgressListener& listener) {
                    listener.WindowCreated(bar->id_, kProgressWindowWidth, kProgressWindowHeight);
                });
                return 0;
            case WM_PAINT: {
                // Real time, whatever clock the rest of the library runs on.
                ::Sleep(kPaintSleepMs);
                const BarRect rect = bar->Bar();
                const RECT fill{rect.left, rect.top, rect.right, rect.bottom};
                PAINTSTRUCT paint;
                HDC dc = BeginPaint(window, &paint);
                FillRect(dc, &fill, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_HIGHLIGHT + 1)));
                EndPaint(window, &paint);
                Listeners().Notify([&](ProgressListener& listener) { listener.BarPainted(bar->id_, rect); });
                return 0;
            }
            case WM_CLOSE:
                DestroyWindow(window);
                return 0;
            case WM_DESTROY:
                bar->exists_.store(false);
                Listeners().Notify([&](ProgressListener& listener) { listener.WindowDestroyed(bar->id_); });
                PostQuitMessage(0);
                return 0;
            case WM_CHAR:
                return 0;  // typing into the bar does nothing
            case kUpdateNow:
                UpdateWindow(window);
                return 0;
            default:
                return DefWindowProcA(window, message, w, l);
        }
    }

    const ProgressWindowId id_;
    std::atomic<int> right_{0};     // the bar rectangle's right edge; the only value the threads share
    std::atomic<HWND> window_{nullptr};  // the last window; kept after it is destroyed
    std::atomic<bool> exists_{false};
    std::atomic<int> running_{0};   // window threads that have not ended
};

// The two bars. Never destroyed: a window thread may still be running when the process ends.
struct ProgressWindows {
    Win32ProgressWindow shared{ProgressWindowId::kShared};
    Win32ProgressWindow rx720p{ProgressWindowId::kRX720P};
};

ProgressWindows& Windows() {
    static ProgressWindows* windows = new ProgressWindows;
    return *windows;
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
    w.shared.ShutDown(5000);
    w.rx720p.ShutDown(5000);
}

}  // namespace n40::platform
