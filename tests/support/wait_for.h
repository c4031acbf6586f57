#pragma once
// Polling for a condition that another process or thread brings about, with a bound so a
// broken test fails instead of hanging.

#include <chrono>
#include <thread>

namespace support {

// Waits up to `limit` for `done()`; its last answer.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace support
