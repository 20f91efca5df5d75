// The calibration progress bar: step widths, repaints, typing, closing, the RX720P copy, and the
// export that lets a host follow it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/progress.h"
#include "norvex40.h"
#include "platform/progress_window.h"

namespace n40 {
namespace {

using platform::BarRect;
using platform::ProgressWindowFor;
using platform::ProgressWindowId;
using ::testing::ElementsAre;

// Records what the windows do. Waits are bounded so that a broken window fails the test instead of
// hanging it; a working window answers at once.
class Recorder : public platform::ProgressListener {
public:
    struct Event {
        ProgressWindowId id;
        char what;  // 'c' created, 'p' painted, 'd' destroyed
        int right;
    };

    Recorder() { platform::AddProgressListener(this); }
    ~Recorder() override { platform::RemoveProgressListener(this); }

    void WindowCreated(ProgressWindowId id, int width, int height) override {
        Add({id, 'c', width * 1000 + height});
    }
    void BarPainted(ProgressWindowId id, const BarRect& bar) override {
        EXPECT_EQ(bar.left, 0);
        EXPECT_EQ(bar.top, 0);
        EXPECT_EQ(bar.bottom, 52);
        Add({id, 'p', bar.right});
    }
    void WindowDestroyed(ProgressWindowId id) override { Add({id, 'd', 0}); }

    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Paint widths of one window, in order.
    std::vector<int> Paints(ProgressWindowId id) {
        std::vector<int> out;
        for (const Event& e : Events()) {
            if (e.id == id && e.what == 'p') out.push_back(e.right);
        }
        return out;
    }
    bool WaitFor(char what) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const Event& e : events_) {
                if (e.what == what) return true;
            }
            return false;
        });
    }

private:
    void Add(Event e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

bool WaitThreadEnded(ProgressWindowId id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProgressWindowFor(id).ThreadRunning()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ProgressWindowTest : public ::testing::Test {
protected:
    void TearDown() override { platform::ShutDownProgressWindows(); }
    Recorder recorder_;
};

TEST_F(ProgressWindowTest, TwelveStepsOfFortyPixelsFromOneStepToTheFullBar) {
    ShowProgress(12);
    EXPECT_TRUE(ProgressWindowFor(ProgressWindowId::kShared).WindowExists());
    StepProgress(12, 0);  // a zero-width bar invalidates nothing
    EXPECT_EQ(ProgressWindowFor(ProgressWindowId::kShared).Bar().right, 0);
    for (int k = 1; k <= 12; ++k) StepProgress(12, k);
    CloseProgress();
    ASSERT_TRUE(WaitThreadEnded(ProgressWindowId::kShared));

    std::vector<int> expected = {40};  // shown with a bar of one step
    for (int k = 1; k <= 12; ++k) expected.push_back(40 * k);
    EXPECT_EQ(recorder_.Paints(ProgressWindowId::kShared), expected);
    const std::vector<Recorder::Event> events = recorder_.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().what, 'c');
    EXPECT_EQ(events.front().right, 480 * 1000 + 52);
    EXPECT_EQ(events.back().what, 'd');
    EXPECT_FALSE(ProgressWindowFor(ProgressWindowId::kShared).WindowExists());
}

TEST_F(ProgressWindowTest, StepWidthIs480DividedByTheStepCount) {
    ShowProgress(8);
    StepProgress(8, 1);
    StepProgress(8, 8);
    CloseProgress();
    ASSERT_TRUE(WaitThreadEnded(ProgressWindowId::kShared));
    EXPECT_THAT(recorder_.Paints(ProgressWindowId::kShared), ElementsAre(60, 60, 480));

    // k is taken as an unsigned 16-bit value.
    StepProgress(12, 0x10001);
    EXPECT_EQ(ProgressWindowFor(ProgressWindowId::kShared).Bar().right, 40);
}

TEST_F(ProgressWindowTest, RX720PBarGrowsThirtyPixelsPerStepAndIsSeparate) {
    ShowProgressRX720P();
    for (int k = 0; k <= 16; ++k) StepProgressRX720P(k);
    CloseProgressRX720P();
    ASSERT_TRUE(WaitThreadEnded(ProgressWindowId::kRX720P));
    std::vector<int> expected = {30};
    for (int k = 1; k <= 16; ++k) expected.push_back(30 * k);
    EXPECT_EQ(recorder_.Paints(ProgressWindowId::kRX720P), expected);
    EXPECT_EQ(expected.back(), 480);
    EXPECT_TRUE(recorder_.Paints(ProgressWindowId::kShared).empty());
}

TEST_F(ProgressWindowTest, TypingDoesNothingAndASystemCloseEndsTheThread) {
    platform::ProgressWindow& window = ProgressWindowFor(ProgressWindowId::kShared);
    ShowProgress(12);
    window.PostChar('x');
    window.PostChar('\r');
    StepProgress(12, 3);  // handled after the typed characters: the window is still there
    EXPECT_TRUE(window.WindowExists());
    window.PostSystemClose();  // Alt+F4 on the tool window
    ASSERT_TRUE(WaitThreadEnded(ProgressWindowId::kShared));
    EXPECT_FALSE(window.WindowExists());

    // The calibration goes on: steps and the close aimed at the destroyed window have no effect.
    StepProgress(12, 4);
    CloseProgress();
    EXPECT_THAT(recorder_.Paints(ProgressWindowId::kShared), ElementsAre(40, 120));
    EXPECT_EQ(window.Bar().right, 160);
}

TEST_F(ProgressWindowTest, ANewCalibrationGetsANewWindowAndThread) {
    for (int run = 0; run < 3; ++run) {
        ShowProgress(12);
        StepProgress(12, 12);
        CloseProgress();
        ASSERT_TRUE(WaitThreadEnded(ProgressWindowId::kShared));
    }
    EXPECT_THAT(recorder_.Paints(ProgressWindowId::kShared), ElementsAre(40, 480, 40, 480, 40, 480));
}

// The host's callback sees every paint with the bar's right edge and the window width, and -1 once
// the window is gone.
std::mutex g_hostMutex;
std::vector<std::pair<int, int>> g_hostCalls;
void N40_CDECL HostProgress(int right, int width) {
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_hostCalls.emplace_back(right, width);
}

TEST_F(ProgressWindowTest, HostCallbackFollowsTheBar) {
    {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        g_hostCalls.clear();
    }
    IO_SetProgressCallback(HostProgress);
    ShowProgress(12);
    StepProgress(12, 6);
    CloseProgress();
    ASSERT_TRUE(WaitThreadEnded(ProgressWindowId::kShared));
    IO_SetProgressCallback(nullptr);
    ShowProgress(12);  // no callback any more
    CloseProgress();
    ASSERT_TRUE(WaitThreadEnded(ProgressWindowId::kShared));
    std::lock_guard<std::mutex> lock(g_hostMutex);
    EXPECT_THAT(g_hostCalls, ElementsAre(std::pair(40, 480), std::pair(240, 480), std::pair(-1, 480)));
}

}  // namespace
}  // namespace n40
