#pragma once
// The steps the install task hands to other modules. The task holds one object of each.
// The program's composition (boot) wires the real modules; a seam left empty gets a
// stand-in that logs that the step is not available and reports failure where the step
// would have had work to do.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "task/component.h"

namespace task {

// One install-state message for the peers.
struct InstallStateUpdate {
  std::string state;           // "INIT", "active", "paused", ...
  bool download_only = false;  // install_action is 1
  std::string sdk_product;
  std::string app_id;
  std::string rid;
  float progress = 0;          // "active": fraction 0 to 1 (100 for the last one); else 0
  std::string completed;       // "active": bytes done, decimal; else empty
  std::string total;           // "active": bytes in all, decimal; else empty
};

class InstallStatePublisher {
 public:
  virtual ~InstallStatePublisher() = default;
  virtual void SendInstallState(const InstallStateUpdate& update) = 0;
  // Asks a download-only installer of the channel to stop; the answer is not needed.
  virtual void QueryStopDownload(std::uint64_t channel_id, std::chrono::milliseconds timeout) = 0;
};

// The component list, local cache first for an installer started for an app.
class ComponentSource {
 public:
  virtual ~ComponentSource() = default;
  // Absent on failure; the error code has then been set by the request.
  virtual std::optional<ClientUpdateInfo> ObtainComponentList() = 0;
};

// The local table of component lists kept per channel, and the OEM counter. One object
// serves the component source (read first, stored after a good answer) and the install
// stage (read for install-only runs, deleted once used).
class OemTable {
 public:
  virtual ~OemTable() = default;
  // Absent when there is no usable list for the channel.
  virtual std::optional<ClientUpdateInfo> GetClientUpdateInfo(std::uint64_t channel_id) = 0;
  virtual void SetClientUpdateInfo(std::uint64_t channel_id, const ClientUpdateInfo& info) = 0;
  virtual void DeleteClientUpdateInfo(std::uint64_t channel_id) = 0;
  virtual void MarkOem(std::string_view name) = 0;
};

// What the downloads need of the task.
class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  virtual std::vector<Component> TaskComponents() const = 0;
  // Blocks while the user has paused; then the control value (0 run, 2 stopped).
  virtual int WaitWhilePaused() = 0;
  // Percent of the current component, its size and type; from any thread.
  virtual void RelayProgress(double percent, std::uint64_t size, ComponentType type) = 0;
  virtual void AddCompletedSize(std::uint64_t size) = 0;
  // Publishes "paused" once after a user pause reached the running job.
  virtual void PublishPausedIfRequested() = 0;
  // The last "active" after every archive is in place.
  virtual void PublishDownloadsFinished() = 0;
};

class ComponentDownloader {
 public:
  virtual ~ComponentDownloader() = default;
  // True when every archive is already present and correct.
  virtual bool CheckComponentCache(DownloadHost& host) = 0;
  virtual bool Download(DownloadHost& host) = 0;
  // User control of the running job; from any thread. Pause is true when a running job
  // was paused.
  virtual void Stop() = 0;
  virtual bool Pause() = 0;
  virtual void Resume() = 0;
};

// What the component setups need of the task.
class InstallHost {
 public:
  virtual ~InstallHost() = default;
  virtual std::vector<Component> TaskComponents() const = 0;
  virtual void NotifyComponentInstalling(std::size_t index, ComponentType type) = 0;
};

class ComponentInstaller {
 public:
  virtual ~ComponentInstaller() = default;
  // Writes the archive library to `path` (a Windows path).
  virtual bool ReleaseUnzipTool(const std::string& path) = 0;
  // Extracts and sets up every component in list order.
  virtual bool InstallComps(InstallHost& host) = 0;
};

struct SwitchOptions {
  bool create_desktop_link = false;
  bool create_start_menu_link = false;
  bool show_main_window = false;
  bool show_main_window_present = true;
  bool show_tray = false;
  bool show_tray_present = true;

  bool operator==(const SwitchOptions&) const = default;
};

class ProductRegistration {
 public:
  virtual ~ProductRegistration() = default;
  // Uninstall entry, then URL protocol.
  virtual bool RegisterUninstallInfo(const std::string& version) = 0;
  virtual bool WriteAutoStartSwitches() = 0;
  // The repair of an installed product.
  virtual bool SwitchToNormalMode(const std::string& version, const SwitchOptions& options) = 0;
};

class StartToast {
 public:
  virtual ~StartToast() = default;
  virtual void Show(const std::string& title, const std::string& body) = 0;
};

struct TaskSeams {
  std::shared_ptr<InstallStatePublisher> publisher;
  std::shared_ptr<ComponentSource> source;
  std::shared_ptr<OemTable> oem_table;
  std::shared_ptr<ComponentDownloader> downloader;
  std::shared_ptr<ComponentInstaller> installer;
  std::shared_ptr<ProductRegistration> registration;
  std::shared_ptr<StartToast> toast;

  // Every seam set to the module that does the work (or its honest stand-in).
  // Fills the empty seams with the stand-ins.
  TaskSeams& FillMissing();
};

}  // namespace task
