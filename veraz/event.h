#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace veraz {

// A manual-reset flag that threads can wait on.
class Event {
 public:
  explicit Event(bool initially_set = false) : flag_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // Lock-free read, cheap enough for per-block checks in hot loops.
  bool is_set() const { return flag_.load(std::memory_order_acquire); }
  // Raises the flag without waking waiters; safe in a signal handler. Waiters see it
  // on their next time-out.
  void set_from_signal() { flag_.store(true, std::memory_order_release); }
  // Returns the flag once it became true or the time ran out.
  bool wait(int milliseconds);

 private:
  std::atomic<bool> flag_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace veraz
