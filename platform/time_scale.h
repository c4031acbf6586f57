#pragma once
// VANTREL_TIME_SCALE: one factor for the installer's fixed pauses and retry intervals, so
// tests can run them fast. Never applied to time-outs a peer relies on.

#include <atomic>
#include <chrono>
#include <functional>

namespace platform {

// The factor from VANTREL_TIME_SCALE; 1 when unset, malformed, negative, NaN or infinite.
// 0 is allowed (no pauses at all).
double TimeScale();

// `d` times the factor, rounded to whole milliseconds, never negative.
std::chrono::milliseconds Scaled(std::chrono::milliseconds d);

void ScaledSleep(std::chrono::milliseconds d);

// Sleeps the scaled duration, but returns early once `stop` is true or `done()` returns
// true (both polled every few milliseconds). True when it returned early.
bool ScaledSleepUntil(std::chrono::milliseconds d, const std::atomic<bool>* stop,
                      const std::function<bool()>& done = {});

}  // namespace platform
