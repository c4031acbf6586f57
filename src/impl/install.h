#pragma once
// The normal install: component list, downloads, setups, registry values, registration.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "impl/install_impl.h"

namespace impl {

class Install : public InstallImpl, private task::DownloadHost, private task::InstallHost {
 public:
  Install(config::GlobalConfig& config, task::TaskSeams seams);
  ~Install() override;

  int Run() override;
  void Stop() override;
  void Pause() override;
  void Resume() override;

  std::uint64_t TotalSize() const { return total_size_.load(); }
  bool FromCache() const { return from_cache_.load(); }

 private:
  // Fills the component list once; false when none could be obtained.
  bool ComponentInfo();
  int DownloadStage();
  int InstallStage();
  bool PreRegistry();
  bool PostRegistry();

  // DownloadHost
  std::vector<task::Component> TaskComponents() const override { return Components(); }
  int WaitWhilePaused() override { return WaitWhileControlPaused(); }
  void RelayProgress(double percent, std::uint64_t size, task::ComponentType type) override;
  void AddCompletedSize(std::uint64_t size) override { completed_size_ += size; }
  void PublishPausedIfRequested() override;
  void PublishDownloadsFinished() override;
  // InstallHost
  void NotifyComponentInstalling(std::size_t index, task::ComponentType type) override;

  std::atomic<std::uint64_t> total_size_{0};
  std::atomic<std::uint64_t> completed_size_{0};
  std::atomic<bool> from_cache_{false};
  bool have_list_ = false;  // worker thread only
  std::atomic<bool> paused_by_user_{false};
};

// Keeps the components the installer needs for this engine and client type, in order.
std::vector<task::Component> FilterComponents(const std::vector<task::Component>& components, int engine_type,
                                        int client_type);

// The "ClientType" to write after the setups: nullopt when an existing value is kept.
std::optional<std::int64_t> ClientTypeToWrite(int configured, std::int64_t registered,
                                              const std::vector<task::Component>& components);

}  // namespace impl
