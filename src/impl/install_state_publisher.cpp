/*
 * Stores and broadcasts install states. IpcInstallStatePublisher turns each update into a record,
 * hands the mapped status to an InstallStateStore and sends the record over the endpoint.
 * BackgroundInstallStateStore is a store that queues states under one mutex and stores them on its
 * own writer thread, with changed_ waking both the writer and Flush. MissingStore always returns
 * false, so a background store placed in front of it retries each state up to kStoreAttempts
 * times.
 */
#include "impl/install_state_publisher.h"

#include <system_error>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/ipc_querier.h"
#include "common/base/log.h"
#include "platform/network_bounds.h"
#include "platform/signal_stack.h"

namespace impl {
namespace {

class MissingStore : public InstallStateStore {
 public:
  bool SaveInstallState(const std::string& package_name, const std::string& install_state) override {
    LOG("install state of {} not stored: install-state table not available ({})", package_name, install_state);
    return false;
  }
};

}  // namespace

std::shared_ptr<InstallStateStore> MissingInstallStateStore() { return std::make_shared<MissingStore>(); }

BackgroundInstallStateStore::BackgroundInstallStateStore(std::shared_ptr<InstallStateStore> target,
                                                         std::chrono::milliseconds flush_wait)
    : target_(target ? std::move(target) : MissingInstallStateStore()),
      flush_wait_(platform::ScaledBound(flush_wait)) {
  try {
    // The thread is started in the body, so every member it reads already exists. If creation
    // fails, writer_ stays unjoinable and SaveInstallState stores on the caller's thread.
    writer_ = std::thread([this] { platform::UseSignalStack(); WriterLoop(); });
  } catch (const std::system_error& e) {
    LOG("install states are stored on the install thread: no writer thread ({})", e.what());
  }
}

BackgroundInstallStateStore::~BackgroundInstallStateStore() {
  if (!writer_.joinable()) return;
  // Queued states get up to flush_wait_ to be stored. Whatever remains is then cleared, so the
  // writer leaves at the top of its loop instead of storing it.
  if (!Flush(flush_wait_)) {
    std::lock_guard lock(mutex_);
    LOG("install states of {} package(s) not stored within {} ms, dropped", pending_.size(), flush_wait_.count());
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  changed_.notify_all();
  writer_.join();
}

bool BackgroundInstallStateStore::SaveInstallState(const std::string& package_name, const std::string& install_state) {
  if (!writer_.joinable()) return target_->SaveInstallState(package_name, install_state);
  {
    std::lock_guard lock(mutex_);
    // A queued state of the same package is overwritten in place: it keeps its queue position and
    // its attempts restart. A state the writer has already popped is not found, so the new state
    // is queued behind it.
    if (const auto queued = Find(package_name); queued != pending_.end()) {
      *queued = {package_name, install_state, 0};  // the older state would be replaced anyway
    } else {
      // For example, with 64 packages queued, a 65th distinct package evicts the oldest, and the
      // call still returns true.
      if (pending_.size() >= kMaxPendingPackages) {
        LOG("install state of {} dropped: {} packages wait to be stored", pending_.front().package_name,
            pending_.size());
        pending_.pop_front();
      }
      pending_.push_back({package_name, install_state, 0});
    }
  }
  changed_.notify_all();
  return true;
}

bool BackgroundInstallStateStore::Flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Flush is done only when the queue is empty and no store is in flight, because the writer pops
  // a state before storing it.
  return changed_.wait_for(lock, wait, [this] { return pending_.empty() && !writing_; });
}

std::deque<BackgroundInstallStateStore::Pending>::iterator BackgroundInstallStateStore::Find(
    const std::string& package_name) {
  auto it = pending_.begin();
  while (it != pending_.end() && it->package_name != package_name) ++it;
  return it;
}

void BackgroundInstallStateStore::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    Pending state = std::move(pending_.front());
    pending_.pop_front();
    writing_ = true;
    // The lock is released during the store, so SaveInstallState can keep queueing while the
    // target is slow.
    lock.unlock();
    const bool stored = target_->SaveInstallState(state.package_name, state.install_state);
    lock.lock();
    writing_ = false;
    if (!stored) {
      ++state.attempts;
      // Example with a target that always fails: attempts counts 1 to 4, with a retry after each
      // 500 ms pause, and the fifth failure logs and drops the state. A newer queued state of the
      // same package ends the retries at once.
      const bool newer = Find(state.package_name) != pending_.end();
      if (stopping_ || state.attempts >= kStoreAttempts) {
        LOG("install state of {} not stored after {} attempt(s)", state.package_name, state.attempts);
      } else if (!newer) {
        pending_.push_front(std::move(state));
        changed_.notify_all();
        // The pause ends early only on stopping; any other wakeup re-checks the predicate and
        // keeps waiting. While the lock is released, a newer state can replace this one in place.
        changed_.wait_for(lock, kRetryPause, [this] { return stopping_; });
        continue;
      }
    }
    // Wakes any Flush waiting for the queue to empty once this state is done.
    changed_.notify_all();
  }
}

IpcInstallStatePublisher::IpcInstallStatePublisher(base::IpcEndpoint& endpoint,
                                                   std::shared_ptr<InstallStateStore> store)
    : endpoint_(endpoint), store_(store ? std::move(store) : MissingInstallStateStore()) {}

void IpcInstallStatePublisher::SendInstallState(const task::InstallStateUpdate& update) {
  PublishInstallState(MakeInstallStateRecord(update));
}

void IpcInstallStatePublisher::PublishInstallState(const InstallStateRecord& record) {
  if (const auto stored = MapStoredState(record)) {
    // A status that MapStoredState does not map is sent below but not stored.
    store_->SaveInstallState(stored->pkgname, base::IpcJsonText(InstallStateRecordJson(*stored)));
  }
  const base::IpcPacket packet =
      endpoint_.NewPacket(base::kClientPczonSdk, kMsgInstallState, InstallStateRecordJson(record), false);
  endpoint_.Send(packet, true);
  endpoint_.Send(packet, false);
}

void IpcInstallStatePublisher::QueryStopDownload(std::uint64_t channel_id, std::chrono::milliseconds timeout) {
  base::IpcJson data = base::IpcJson::object();
  data["channel_id"] = channel_id;
  const base::IpcQueryResult result =
      base::IpcQuerier(endpoint_).Query(base::kClientPreFetcher, kQueryStopDownload, std::move(data), timeout);
  // The query's result code is only logged; nothing here acts on it.
  LOG("stop query for channel {}: result {}", channel_id, result.code);
}

}  // namespace impl
