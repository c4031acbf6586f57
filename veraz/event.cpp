/*
 * Set and reset store the flag under the mutex before waking all waiters, so a waiter cannot miss
 * the change.
 */
#include "veraz/event.h"

#include <chrono>

namespace veraz {

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    flag_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void Event::reset() {
  {
    std::lock_guard lock(mutex_);
    flag_.store(false, std::memory_order_release);
  }
  cv_.notify_all();
}

bool Event::wait(int milliseconds) {
  std::unique_lock lock(mutex_);
  // A negative time becomes zero, so the call then only reads the flag.
  cv_.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
               [this] { return flag_.load(std::memory_order_acquire); });
  return flag_.load(std::memory_order_acquire);
}

}  // namespace veraz
