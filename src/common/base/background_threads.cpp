/*
 * Runs named one-shot tasks on threads of their own and keeps each thread in a shared list guarded
 * by one mutex, so that it can be joined after it finishes. Each start first joins the threads
 * that have already finished. A finishing thread marks its entry done under that mutex and wakes
 * any waiters. Stopping sets a flag that refuses later starts and ends pauses early, waits up to a
 * bound for every entry, then joins the finished ones and detaches the rest.
 */
#include "common/base/background_threads.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "common/base/log.h"
#include "platform/signal_stack.h"
#include "platform/time_scale.h"

namespace base {

namespace {

// done is written only under the owner's mutex, and Reap joins an entry only when done is set.
struct Entry {
  std::string name;
  std::thread thread;
  bool done = false;
};

struct Owner {
  std::mutex mutex;
  std::condition_variable finished;
  std::list<std::shared_ptr<Entry>> entries;
  std::atomic<bool> stop{false};
};

// Never destroyed: a program that ends without StopBackgroundThreads must not destroy a
// joinable thread, nor pull the lock from under a thread that is finishing.
Owner& TheOwner() {
  static Owner* owner = new Owner;
  return *owner;
}

// Joins every finished thread; with `all`, also lets go of the ones still running.
void Reap(Owner& owner, std::unique_lock<std::mutex>& lock, bool all) {
  for (auto it = owner.entries.begin(); it != owner.entries.end();) {
    auto entry = *it;
    if (!entry->done && !all) {
      ++it;
      continue;
    }
    // The entry is removed while the lock is still held, so no other Reap reaches it once the lock
    // is dropped for the join or detach.
    it = owner.entries.erase(it);
    lock.unlock();
    if (entry->done) {
      if (entry->thread.joinable()) entry->thread.join();
    } else {
      LOG("background thread {} still running at exit, let go", entry->name);
      entry->thread.detach();
    }
    lock.lock();
  }
}

bool WaitAllDone(Owner& owner, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait) {
  return owner.finished.wait_for(lock, wait, [&] {
    for (const auto& entry : owner.entries) {
      if (!entry->done) return false;
    }
    return true;
  });
}

}  // namespace

bool StartBackgroundThread(std::string name, std::function<void()> task) {
  Owner& owner = TheOwner();
  std::unique_lock lock(owner.mutex);
  if (owner.stop) return false;
  Reap(owner, lock, false);
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  try {
    // The thread sets done under the same mutex that this function holds, so it cannot mark itself
    // done before its entry is pushed below.
    entry->thread = std::thread([entry, task = std::move(task), &owner] {
      platform::UseSignalStack();
      task();
      std::lock_guard done_lock(owner.mutex);
      entry->done = true;
      owner.finished.notify_all();
    });
  } catch (const std::system_error& e) {
    LOG("background thread {} not started: {}", entry->name, e.what());
    return false;
  }
  owner.entries.push_back(std::move(entry));
  return true;
}

bool BackgroundPause(std::chrono::milliseconds pause) {
  return !platform::ScaledSleepUntil(pause, &TheOwner().stop);
}

void StopBackgroundThreads(std::chrono::milliseconds wait) {
  Owner& owner = TheOwner();
  std::unique_lock lock(owner.mutex);
  // The flag is set under the mutex, so any start that takes the lock after this point is refused.
  owner.stop = true;
  // The result is not used: whatever is still running after the wait is detached by the Reap
  // below.
  WaitAllDone(owner, lock, wait);
  Reap(owner, lock, true);
}

bool WaitBackgroundThreads(std::chrono::milliseconds wait) {
  Owner& owner = TheOwner();
  std::unique_lock lock(owner.mutex);
  const bool all = WaitAllDone(owner, lock, wait);
  Reap(owner, lock, false);
  return all;
}

}  // namespace base
