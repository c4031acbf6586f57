#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testbed {

// Lets every deliberate wait of the server (delays, stalls, slow bodies) end at once
// when the server stops, so shutdown never waits for a fault to play out.
class Shutdown {
 public:
  void Trigger();
  bool triggered() const;
  // Waits for `duration`; false when the server began stopping meanwhile.
  bool SleepFor(std::chrono::milliseconds duration);
  bool SleepUntil(std::chrono::steady_clock::time_point when);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool triggered_ = false;
};

}  // namespace testbed
