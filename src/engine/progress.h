// The calibration progress bar as the engines drive it: a bar of `steps` equal steps across the
// 480-pixel window, and the RX720P engine's own copy with fixed 30-pixel steps.
#pragma once

namespace n40 {

inline constexpr int kProgressBarWidth = 480;
inline constexpr int kProgressBarHeight = 52;
inline constexpr int kRX720PProgressStep = 30;

// Bar of one step (480 / steps pixels, integer division); starts the window's thread.
void ShowProgress(int steps);
// Bar of (480 / steps) x k pixels, k taken as an unsigned 16-bit value; repaints the window.
void StepProgress(int steps, int k);
// Posts the close message to the window.
void CloseProgress();

// The RX720P copies: a bar of 30 pixels, then 30 x k.
void ShowProgressRX720P();
void StepProgressRX720P(int k);
void CloseProgressRX720P();

}  // namespace n40
