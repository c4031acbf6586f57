// The stage modules of the task, and stand-ins for those not part of this build yet. Each
// stand-in says so in the log and fails where the real step would have had work to do.

#include "common/base/log.h"
#include "global_config/global_config.h"
#include "impl/component_download.h"
#include "impl/component_install.h"
#include "impl/task_seams.h"
#include "tool/client_update_cache.h"

namespace impl {
namespace {

// Publishing only logs. State updates and stop queries reach no peer, and the task carries on.
class UnavailablePublisher : public InstallStatePublisher {
 public:
  void SendInstallState(const InstallStateUpdate& update) override {
    LOG("install state {} not published: peer messaging not available", update.state);
  }
  void QueryStopDownload(std::uint64_t channel_id, std::chrono::milliseconds) override {
    LOG("stop query for channel {} not sent: peer messaging not available", channel_id);
  }
};

// With this table, Install::ComponentInfo never gets a cached list, so from_cache_ stays false.
// The delete reports failure and the OEM mark is only logged.
class UnavailableOemTable : public OemTable {
 public:
  std::optional<ClientUpdateInfo> GetClientUpdateInfo(std::uint64_t channel_id) override {
    LOG("cached component list of channel {} not readable: local tables not available", channel_id);
    return std::nullopt;
  }
  bool DeleteClientUpdateInfo(std::uint64_t channel_id) override {
    LOG("cached component list of channel {} not deleted: local tables not available", channel_id);
    return false;
  }
  void MarkOem(std::string_view name) override {
    LOG("oem mark {} not set: local tables not available", name);
  }
};

// Each registration step logs and returns false. InstallStage calls two of them and ignores their
// results, so they do not fail the install.
class UnavailableRegistration : public ProductRegistration {
 public:
  bool RegisterUninstallInfo(const std::string& version) override {
    LOG("uninstall entry for {} not written: registration not available", version);
    return false;
  }
  bool WriteAutoStartSwitches() override {
    LOG("auto-start switches not written: registration not available");
    return false;
  }
  bool SwitchToNormalMode(const std::string& version, const SwitchOptions&) override {
    LOG("switch to normal mode for {} not available", version);
    return false;
  }
};

// Show only logs; the title and text are dropped.
class UnavailableToast : public StartToast {
 public:
  void Show(const std::string&, const std::string&) override { LOG("start toast not available"); }
};

}  // namespace

// Every call builds new objects for all seams. The downloader and installer are the working
// modules, and both are bound to the config from GlobalConfig::Get().
TaskSeams TaskSeams::Defaults() {
  TaskSeams seams;
  seams.publisher = std::make_shared<UnavailablePublisher>();
  seams.source = std::make_shared<tool::ManifestComponentSource>();
  seams.oem_table = std::make_shared<UnavailableOemTable>();
  seams.downloader = std::make_shared<ComponentDownload>(config::GlobalConfig::Get());
  seams.installer = std::make_shared<ComponentInstall>(config::GlobalConfig::Get());
  seams.registration = std::make_shared<UnavailableRegistration>();
  seams.toast = std::make_shared<UnavailableToast>();
  return seams;
}

// Only null seams are replaced, so seams the caller set are kept. Defaults() still builds a full
// set on every call, and the objects that are not taken are released when it returns.
TaskSeams& TaskSeams::FillMissing() {
  TaskSeams defaults = Defaults();
  if (!publisher) publisher = defaults.publisher;
  if (!source) source = defaults.source;
  if (!oem_table) oem_table = defaults.oem_table;
  if (!downloader) downloader = defaults.downloader;
  if (!installer) installer = defaults.installer;
  if (!registration) registration = defaults.registration;
  if (!toast) toast = defaults.toast;
  return *this;
}

}  // namespace impl
