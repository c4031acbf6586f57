#pragma once
// Install-state messages over IPC: each state change of the task goes into the
// install-state table (mapped status) and to the app SDK (client type 20001) in both
// namespaces; the stop query goes to a download-only installer of the same channel.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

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
