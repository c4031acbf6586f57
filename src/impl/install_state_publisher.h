#pragma once
// Install-state messages over IPC: each state change of the task goes into the
// install-state table (mapped status) and to the app SDK (client type 20001) in both
// namespaces; the stop query goes to a download-only installer of the same channel.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "impl/install_state_record.h"
#include "task/task_seams.h"

namespace base {
class IpcEndpoint;
}

namespace impl {

inline constexpr int kMsgInstallState = 80001;
inline constexpr int kQueryStopDownload = 50001;

// Where the stored status of each package goes (the install-state table).
class InstallStateStore {
 public:
  virtual ~InstallStateStore() = default;
  // `install_state`: the record's compact JSON. False when it was not stored.
  virtual bool SaveInstallState(const std::string& package_name, const std::string& install_state) = 0;
};

// Stand-in while the install-state table is not part of the build: logs that the status
// was not stored and says so.
std::shared_ptr<InstallStateStore> MissingInstallStateStore();

// Stores the states on a writer thread of its own, so that a peer holding the table's
// write lock never holds up the install. The queue keeps only the latest state of each
// package (the table keeps no more) and at most kMaxPendingPackages packages, dropping
// the oldest with a log line. A state that could not be stored is tried again after a
// pause, up to kStoreAttempts times, unless a newer state of its package came meanwhile.
// The owner ends it: the destructor gives the queued states up to `flush_wait` to land,
// drops what is left with a log line and joins the writer, which then finishes at most
// the one store it is in.
class BackgroundInstallStateStore : public InstallStateStore {
 public:
  static constexpr std::size_t kMaxPendingPackages = 64;
  static constexpr int kStoreAttempts = 5;
  static constexpr std::chrono::milliseconds kRetryPause{500};
  static constexpr std::chrono::milliseconds kFlushWait{5000};

  // `flush_wait` is scaled as the network bounds are.
  explicit BackgroundInstallStateStore(std::shared_ptr<InstallStateStore> target,
                                       std::chrono::milliseconds flush_wait = kFlushWait);
  ~BackgroundInstallStateStore() override;
  BackgroundInstallStateStore(const BackgroundInstallStateStore&) = delete;
  BackgroundInstallStateStore& operator=(const BackgroundInstallStateStore&) = delete;

  // Queues the state and returns at once: true when queued (or, without a writer
  // thread, stored here).
  bool SaveInstallState(const std::string& package_name, const std::string& install_state) override;

  // Waits until every queued state has been stored or given up; false on time-out.
  bool Flush(std::chrono::milliseconds wait);

 private:
  struct Pending {
    std::string package_name;
    std::string install_state;
    int attempts = 0;
  };

  void WriterLoop();
  std::deque<Pending>::iterator Find(const std::string& package_name);

  std::shared_ptr<InstallStateStore> target_;
  std::chrono::milliseconds flush_wait_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> pending_;  // oldest first
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;  // last: starts once the rest is ready
};

class IpcInstallStatePublisher : public task::InstallStatePublisher {
 public:
  IpcInstallStatePublisher(base::IpcEndpoint& endpoint, std::shared_ptr<InstallStateStore> store);

  void SendInstallState(const task::InstallStateUpdate& update) override;
  void QueryStopDownload(std::uint64_t channel_id, std::chrono::milliseconds timeout) override;

  // Stores the mapped status, then sends the record to 20001: global, then local.
  void PublishInstallState(const InstallStateRecord& record);

 private:
  base::IpcEndpoint& endpoint_;
  std::shared_ptr<InstallStateStore> store_;
};

}  // namespace impl
