/*
 * Provides a one-way stop flag with a condition variable. Trigger sets the flag and wakes every
 * sleeper, and every sleep returns false once it is set.
 */
#include "testbed/server/shutdown.h"

namespace testbed {

void Shutdown::Trigger() {
  {
    std::lock_guard lock(mutex_);
    triggered_ = true;
  }
  cv_.notify_all();
}

bool Shutdown::triggered() const {
  std::lock_guard lock(mutex_);
  return triggered_;
}

bool Shutdown::SleepFor(std::chrono::milliseconds duration) {
  return SleepUntil(std::chrono::steady_clock::now() + duration);
}

bool Shutdown::SleepUntil(std::chrono::steady_clock::time_point when) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, when, [this] { return triggered_; });
  // Also returns false when the flag was set before the call, since the predicate is checked
  // first.
  return !triggered_;
}

}  // namespace testbed
