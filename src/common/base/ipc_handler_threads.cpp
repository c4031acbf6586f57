/*
 * Runs submitted work on a few threads while keeping each sender's items strictly one at a time
 * and in the order they arrived. Submit appends to the sender's queue in the shared state. It
 * lists the sender in the ready deque when none of its items is running, and starts a thread when
 * ready senders outnumber idle workers. Each worker takes the front ready sender, runs one item
 * with the mutex released, then lists the sender again or erases its queue. StopUntil sets the
 * stopping flag and drops what waits, then joins workers that ended by the deadline and detaches
 * the rest.
 */
#include "common/base/ipc_handler_threads.h"
#include "platform/signal_stack.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace base {

// Each bound is raised to at least 1, so a zero in Bounds still allows one thread and one waiting
// item; {0, 0, 0} becomes {1, 1, 1}.
IpcHandlerPool::IpcHandlerPool(Bounds bounds)
    : bounds_{std::max<std::size_t>(bounds.threads, 1), std::max<std::size_t>(bounds.per_sender, 1),
              std::max<std::size_t>(bounds.total, 1)} {}

// The deadline has already passed, so waiting items are dropped, workers that have ended are
// joined and busy ones are detached without being waited on.
IpcHandlerPool::~IpcHandlerPool() { StopUntil(Clock::now()); }

IpcHandlerPool::Submitted IpcHandlerPool::Submit(std::uint64_t sender, std::function<void()> work) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return Submitted::Refused;
  // operator[] creates an empty queue for a new sender; both refusal paths below erase it again
  // unless it holds items or is running.
  SenderQueue& queue = shared_->senders[sender];
  Submitted result = Submitted::Queued;
  // With per_sender 256, a sender already holding 256 waiting items loses its own oldest item. At
  // the total bound the submitting sender likewise gives up its own oldest, never another
  // sender's.
  if (queue.items.size() >= bounds_.per_sender || shared_->queued >= bounds_.total) {
    if (queue.items.empty()) {
      if (!queue.running) shared_->senders.erase(sender);
      return Submitted::Refused;
    }
    queue.items.pop_front();
    --shared_->queued;
    result = Submitted::DroppedOldest;
  }
  queue.items.push_back(std::move(work));
  ++shared_->queued;
  // A running sender is listed again by its worker when the item ends, so a sender is in ready at
  // most once and never while it runs; this is what keeps its items serial.
  if (!queue.running && !queue.in_ready) {
    queue.in_ready = true;
    shared_->ready.push_back(sender);
  }

  // A thread more while the ready senders outnumber the idle workers, up to the bound.
  if (shared_->ready.size() > shared_->idle && workers_.size() < bounds_.threads) {
    // The flag is shared with the worker, which sets it under the mutex when it leaves, so
    // StopUntil can tell an ended thread from a busy one.
    auto done = std::make_shared<bool>(false);
    try {
      // Started under the lock, so it cannot mark itself done before it is listed.
      workers_.push_back({std::thread([shared = shared_, done] { platform::UseSignalStack(); Work(shared, done); }), done});
    } catch (const std::system_error&) {
      // With a worker already alive the item stays queued for it to reach, so a failed start is
      // ignored.
      if (workers_.empty()) {
        // Nobody would ever run it.
        queue.items.pop_back();
        --shared_->queued;
        if (queue.items.empty() && !queue.running) {
          // Items now empty and the sender not running means this call listed it in ready just
          // above, so find reaches it.
          shared_->ready.erase(std::find(shared_->ready.begin(), shared_->ready.end(), sender));
          shared_->senders.erase(sender);
        }
        return Submitted::Refused;
      }
    }
  }
  // Only one waiting worker is woken; a newly started thread sees the ready sender when its wait
  // first checks the predicate.
  shared_->work.notify_one();
  return result;
}

// The idle count kept here is what Submit compares with the ready senders to decide whether
// another thread is needed.
void IpcHandlerPool::Work(const std::shared_ptr<Shared>& shared, const std::shared_ptr<bool>& done) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->work.wait(lock, [&] { return shared->stopping || !shared->ready.empty(); });
    --shared->idle;
    // Stopping is checked before ready work, so once it is set a worker takes no further item.
    if (shared->stopping) break;
    const std::uint64_t sender = shared->ready.front();
    shared->ready.pop_front();
    // A sender in ready always has at least one waiting item, so front() below has something to
    // take.
    SenderQueue& queue = shared->senders[sender];
    queue.in_ready = false;
    queue.running = true;
    std::function<void()> item = std::move(queue.items.front());
    queue.items.pop_front();
    --shared->queued;
    // The item runs without the mutex so other senders and Submit go on, while running stays true
    // and holds back this sender's next item.
    lock.unlock();
    // Items catch what they throw themselves; this only keeps the worker alive.
    try {
      item();
    } catch (...) {
    }
    item = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
    const auto it = shared->senders.find(sender);
    if (it == shared->senders.end()) continue;  // cleared by a stop
    it->second.running = false;
    // A drained sender is erased, so the map only holds senders with waiting or running work.
    if (it->second.items.empty()) {
      shared->senders.erase(it);
    } else {
      it->second.in_ready = true;
      shared->ready.push_back(sender);
    }
  }
  *done = true;
  lock.unlock();
  shared->finished.notify_all();
}

// Only the first call drops items and counts them; workers_ is emptied by the swap below, so a
// later call has no threads to wait for.
IpcHandlerPool::StopResult IpcHandlerPool::StopUntil(Clock::time_point deadline) {
  StopResult result;
  std::vector<Worker> workers;
  {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->stopping) {
      shared_->stopping = true;
      result.dropped = shared_->queued;
      shared_->queued = 0;
      shared_->ready.clear();
      // Items taken out here are destroyed outside the lock, below.
      std::map<std::uint64_t, SenderQueue> senders;
      senders.swap(shared_->senders);
      lock.unlock();
      // Clearing the swapped-out map runs the destructors of what the items captured while the
      // mutex is released.
      senders.clear();
      lock.lock();
    }
    shared_->work.notify_all();
    // Waits until every listed worker has set done or the deadline passes; workers_ is read under
    // the same mutex Submit holds when it appends.
    shared_->finished.wait_until(lock, deadline, [this] {
      return std::all_of(workers_.begin(), workers_.end(), [](const Worker& w) { return *w.done; });
    });
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    bool done;
    {
      std::lock_guard lock(shared_->mutex);
      // done is read again under the lock because a worker may end after the wait returned; such a
      // thread is joined, not detached.
      done = *worker.done;
    }
    if (done) {
      worker.thread.join();
    } else {
      // A detached worker holds its own shared_ptr copies of Shared and done, so it can finish
      // after the pool is gone.
      worker.thread.detach();
      ++result.detached;
    }
  }
  return result;
}

std::size_t IpcHandlerPool::ThreadCount() const {
  std::lock_guard lock(shared_->mutex);
  // workers_ only shrinks in StopUntil, so ended but unjoined threads are still counted.
  return workers_.size();
}

}  // namespace base
