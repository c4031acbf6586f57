#pragma once
// The threads that run IPC handlers and query answers: a small pool that keeps each
// sender's order. Work is queued per sender (the kernel's pid of the sending process);
// one sender's items run one at a time in the order they were received, so a pause and
// a resume sent back to back take effect in that order. Different senders run side by
// side on at most kIpcHandlerThreads threads, started as work arrives and kept until
// the pool stops.
//
// Bounds: at most kIpcQueuedPerSender items of one sender and kIpcQueuedTotal items of
// all senders wait at a time. At either bound the sender's oldest waiting item is dropped
// to make room (Submitted::DroppedOldest), so a sender's latest message, the one whose
// effect should hold, is never the one lost; a sender with nothing waiting while all
// senders together are at the bound has its item refused (Submitted::Refused).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

inline constexpr std::size_t kIpcHandlerThreads = 4;
inline constexpr std::size_t kIpcQueuedPerSender = 256;
inline constexpr std::size_t kIpcQueuedTotal = 1024;

class IpcHandlerPool {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Submitted { Queued, DroppedOldest, Refused };

  struct Bounds {
    std::size_t threads = kIpcHandlerThreads;
    std::size_t per_sender = kIpcQueuedPerSender;
    std::size_t total = kIpcQueuedTotal;
  };

  IpcHandlerPool() : IpcHandlerPool(Bounds{}) {}
  explicit IpcHandlerPool(Bounds bounds);
  ~IpcHandlerPool();  // StopUntil(now)
  IpcHandlerPool(const IpcHandlerPool&) = delete;
  IpcHandlerPool& operator=(const IpcHandlerPool&) = delete;

  // Queues `work` behind the sender's earlier items. Refused once stopped, and when no
  // thread can be had at all.
  Submitted Submit(std::uint64_t sender, std::function<void()> work);

  struct StopResult {
    std::size_t dropped = 0;   // items that never started
    std::size_t detached = 0;  // threads still busy at the deadline, left to end alone
  };
  // Drops what waits, lets running items finish until `deadline`, joins the threads that
  // ended and detaches the others (they keep what they use alive themselves). Once.
  StopResult StopUntil(Clock::time_point deadline);

  // Threads started and not yet joined.
  std::size_t ThreadCount() const;

 private:
  struct SenderQueue {
    std::deque<std::function<void()>> items;
    bool running = false;   // one of its items is on a thread now
    bool in_ready = false;  // listed in Shared::ready
  };
  // What a worker touches; it keeps its own share, so a detached worker never reaches
  // into a destroyed pool.
  struct Shared {
    std::mutex mutex;
    std::condition_variable work;      // ready senders or stopping
    std::condition_variable finished;  // a worker ended
    std::map<std::uint64_t, SenderQueue> senders;
    std::deque<std::uint64_t> ready;  // senders with waiting items and none running
    std::size_t queued = 0;
    std::size_t idle = 0;  // workers waiting for work
    bool stopping = false;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by Shared::mutex
  };
  static void Work(const std::shared_ptr<Shared>& shared, const std::shared_ptr<bool>& done);

  const Bounds bounds_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<Worker> workers_;  // guarded by shared_->mutex
};

}  // namespace base
