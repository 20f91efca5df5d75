// The calibration progress window: a 480 x 52 top-most bar without text, shown by a thread of its
// own while a calibration runs. The bar is a highlight-coloured rectangle {0, 0, right, 52} growing
// from the left edge; the calibrating thread moves its right edge and asks for a repaint.
//
// The window thread runs the window procedure of a real window: paint (sleep 10 ms, fill the bar),
// close (destroy), destroy (quit the message loop, which ends the thread), typed characters
// (swallowed). On posix the window is a model that listeners may draw; on Windows it is a real window.
//
// The window thread sleeps on the system's real clock, never on a replaced (simulated) one: the
// simulated scanner's virtual time belongs to the calibrating thread and must not advance from here.
#pragma once

#include <cstdint>

namespace n40::platform {

inline constexpr int kProgressWindowWidth = 480;
inline constexpr int kProgressWindowHeight = 52;

struct BarRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The library has two bars of the same kind: the one the engines share and the RX720P engine's own.
enum class ProgressWindowId { kShared = 0, kRX720P = 1 };

// Receives what happens to the progress windows. Called on the window's thread, one call at a time;
// a listener must not add or remove listeners, nor use a progress window, from inside a call.
class ProgressListener {
public:
    virtual ~ProgressListener() = default;
    // The window exists (width x height pixels, centred, top-most).
    virtual void WindowCreated(ProgressWindowId, int /*width*/, int /*height*/) {}
    // The window painted its bar.
    virtual void BarPainted(ProgressWindowId, const BarRect& /*bar*/) {}
    // The window has been destroyed; its thread ends next.
    virtual void WindowDestroyed(ProgressWindowId) {}
};

// After Remove returns, the listener receives no further call and may be destroyed.
void AddProgressListener(ProgressListener* listener);
void RemoveProgressListener(ProgressListener* listener);

// One progress bar: its rectangle and the window that shows it. The handle of the last window stays
// after the window is destroyed; requests aimed at a destroyed window have no effect.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;

    // Sets the bar rectangle to {0, 0, right, 52} and starts a thread that creates the window, shows
    // it (painting the bar once) and runs its message loop until the window is destroyed. Returns once
    // the window exists, so that no later step is lost. The thread is not joined by the caller.
    virtual void Show(int right) = 0;
    // Sets the bar's right edge and redraws the window with the rectangle {0, 0, right, 52}: the
    // window has painted before the call returns. An empty rectangle (right <= 0) invalidates nothing,
    // so nothing is painted.
    virtual void SetBarRight(int right) = 0;
    // Posts a close message: the window destroys itself and its thread ends.
    virtual void PostClose() = 0;

    // What a user does to the window: type a character (swallowed), or close it through the system
    // (Alt+F4), which closes it like PostClose.
    virtual void PostChar(char c) = 0;
    virtual void PostSystemClose() = 0;

    // The bar rectangle as the calibrating thread last set it.
    virtual BarRect Bar() const = 0;
    // True between the window's creation and its destruction.
    virtual bool WindowExists() const = 0;
    // True while the thread of the last window runs.
    virtual bool ThreadRunning() const = 0;
};

ProgressWindow& ProgressWindowFor(ProgressWindowId id);

// Closes every progress window that still exists and waits until all window threads have ended; for
// tests and for unloading the library (which does it by itself).
void ShutDownProgressWindows();

}  // namespace n40::platform
