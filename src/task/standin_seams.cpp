// Stand-ins for the seams a caller left empty. Each says so in the log and fails where the
// real step would have had work to do, so a run without the module never looks successful.

#include "common/base/log.h"
#include "task/task_seams.h"

namespace task {
namespace {

class UnavailablePublisher : public InstallStatePublisher {
 public:
  void SendInstallState(const InstallStateUpdate& update) override {
    LOG("install state {} not published: peer messaging not available", update.state);
  }
  void QueryStopDownload(std::uint64_t channel_id, std::chrono::milliseconds) override {
    LOG("stop query for channel {} not sent: peer messaging not available", channel_id);
  }
};

class UnavailableSource : public ComponentSource {
 public:
  // An absent list is the same answer a failed request gives, but no error code is set here.
  std::optional<ClientUpdateInfo> ObtainComponentList() override {
    LOG("component list not obtained: manifest request not available");
    return std::nullopt;
  }
};

// Reads find nothing and writes are dropped, so an install-only run gets no cached list and no
// list is kept for a later run.
class UnavailableOemTable : public OemTable {
 public:
  std::optional<ClientUpdateInfo> GetClientUpdateInfo(std::uint64_t channel_id) override {
    LOG("cached component list of channel {} not readable: local tables not available", channel_id);
    return std::nullopt;
  }
  void SetClientUpdateInfo(std::uint64_t channel_id, const ClientUpdateInfo&) override {
    LOG("component list of channel {} not kept: local tables not available", channel_id);
  }
  void DeleteClientUpdateInfo(std::uint64_t channel_id) override {
    LOG("cached component list of channel {} not deleted: local tables not available", channel_id);
  }
  void MarkOem(std::string_view name) override { LOG("oem mark {} not set: local tables not available", name); }
};

class UnavailableDownloader : public ComponentDownloader {
 public:
  // False here means the archives are not taken as present.
  bool CheckComponentCache(DownloadHost&) override {
    LOG("component cache not checked: downloads not available");
    return false;
  }
  bool Download(DownloadHost&) override {
    LOG("components not downloaded: downloads not available");
    return false;
  }
  // With no job to control, Stop and Resume do nothing, and Pause reports that no running job was
  // paused.
  void Stop() override {}
  bool Pause() override { return false; }
  void Resume() override {}
};

class UnavailableInstaller : public ComponentInstaller {
 public:
  // Both calls fail, so neither the archive library nor any setup is treated as done.
  bool ReleaseUnzipTool(const std::string& path) override {
    LOG("archive library not written to {}: component installs not available", path);
    return false;
  }
  bool InstallComps(InstallHost&) override {
    LOG("components not installed: component installs not available");
    return false;
  }
};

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

class UnavailableToast : public StartToast {
 public:
  void Show(const std::string&, const std::string&) override { LOG("start toast not available"); }
};

// Replaces only a null seam and keeps one that is already set. The seam type is given explicitly
// so that the pointer keeps its base type.
template <typename Seam, typename StandIn>
void Fill(std::shared_ptr<Seam>& seam) {
  if (!seam) seam = std::make_shared<StandIn>();
}

}  // namespace

// Returns *this so the call can be chained; a second call changes nothing, since every seam is set
// by then.
TaskSeams& TaskSeams::FillMissing() {
  Fill<InstallStatePublisher, UnavailablePublisher>(publisher);
  Fill<ComponentSource, UnavailableSource>(source);
  Fill<OemTable, UnavailableOemTable>(oem_table);
  Fill<ComponentDownloader, UnavailableDownloader>(downloader);
  Fill<ComponentInstaller, UnavailableInstaller>(installer);
  Fill<ProductRegistration, UnavailableRegistration>(registration);
  Fill<StartToast, UnavailableToast>(toast);
  return *this;
}

}  // namespace task
