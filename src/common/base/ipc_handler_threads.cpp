#include "common/base/ipc_handler_threads.h"

#include <system_error>

namespace base {

IpcHandlerThreads::~IpcHandlerThreads() { JoinUntil(Clock::now()); }

bool IpcHandlerThreads::Start(std::function<void()> work) {
  auto worker = std::make_shared<Worker>();
  std::lock_guard lock(shared_->mutex);
  try {
    // Started under the lock, so it cannot mark itself done before it is in the list.
    worker->thread = std::thread([shared = shared_, worker, work = std::move(work)] {
      work();
      {
        std::lock_guard done_lock(shared->mutex);
        worker->done = true;
      }
      shared->finished.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

void IpcHandlerThreads::ReapFinished() {
  std::list<std::shared_ptr<Worker>> finished;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& worker : finished) worker->thread.join();
}

std::size_t IpcHandlerThreads::JoinUntil(Clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  shared_->finished.wait_until(lock, deadline, [this] {
    for (const auto& worker : workers_) {
      if (!worker->done) return false;
    }
    return true;
  });
  std::list<std::shared_ptr<Worker>> all = std::move(workers_);
  workers_.clear();
  lock.unlock();
  std::size_t detached = 0;
  for (auto& worker : all) {
    bool done;
    {
      std::lock_guard done_lock(shared_->mutex);
      done = worker->done;
    }
    if (done) {
      worker->thread.join();
    } else {
      worker->thread.detach();
      ++detached;
    }
  }
  return detached;
}

}  // namespace base
