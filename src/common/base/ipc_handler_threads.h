#pragma once
// The threads that run IPC handlers and query answers, one per message. They are kept so
// that stop can wait for them (up to a deadline) instead of leaving them behind; finished
// ones are joined as the receive loop goes on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace base {

class IpcHandlerThreads {
 public:
  using Clock = std::chrono::steady_clock;

  ~IpcHandlerThreads();

  // Runs `work` on a new thread. False when no thread could be started.
  bool Start(std::function<void()> work);
  // Joins the threads that have finished.
  void ReapFinished();
  // Joins every thread that ends before `deadline`; the others are detached (they keep
  // what they use alive themselves). The number detached.
  std::size_t JoinUntil(Clock::time_point deadline);

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // guarded by Shared::mutex
  };
  // What a running thread touches; it keeps its own share, so a detached thread never
  // reaches into a destroyed owner.
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::list<std::shared_ptr<Worker>> workers_;  // guarded by shared_->mutex
};

}  // namespace base
