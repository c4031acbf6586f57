#include "boot/task_assembly.h"

#include "common/base/ipc_endpoint.h"
#include "common/data/install_state_table.h"
#include "impl/component_download.h"
#include "impl/component_install.h"
#include "impl/install.h"
#include "impl/install_state_publisher.h"
#include "impl/product_registration.h"
#include "impl/reinstall.h"
#include "toast/system_toast.h"
#include "tool/client_update_cache.h"
#include "tool/local_oem_table.h"

namespace boot {
namespace {

// The publisher hands over compact JSON; the table keeps it per package, keys as published.
class TableInstallStateStore : public impl::InstallStateStore {
 public:
  bool SaveInstallState(const std::string& package_name, const std::string& install_state) override {
    return config_table::InstallStateTable().SaveInstallState(package_name, install_state);
  }
};

}  // namespace

task::TaskSeams DefaultTaskSeams(config::GlobalConfig& config) {
  task::TaskSeams seams;
  // One table serves the component source and the install stage.
  seams.oem_table = std::make_shared<tool::LocalOemTable>();
  seams.source = std::make_shared<tool::ManifestComponentSource>(config, seams.oem_table);
  auto downloader = std::make_shared<impl::ComponentDownload>(config);
  auto installer = std::make_shared<impl::ComponentInstall>(config);
  // Each verified archive is extracted into staging while the next one downloads.
  downloader->SetStaging(installer);
  seams.downloader = downloader;
  seams.installer = installer;
  // Stored off the install thread: a peer holding the table's lock must not slow the install.
  seams.publisher = std::make_shared<impl::IpcInstallStatePublisher>(
      base::IpcEndpoint::Process(),
      std::make_shared<impl::BackgroundInstallStateStore>(std::make_shared<TableInstallStateStore>()));
  seams.registration = std::make_shared<impl::ProductRegistrationModule>(config, impl::IpcSwitchModePeers());
  seams.toast = system_toast::MakeStartToast();
  return seams;
}

std::shared_ptr<impl::InstallImpl> MakeTask(config::GlobalConfig& config, TaskKind kind) {
  if (kind == TaskKind::Reinstall) return std::make_shared<impl::Reinstall>(config, DefaultTaskSeams(config));
  return std::make_shared<impl::Install>(config, DefaultTaskSeams(config));
}

}  // namespace boot
