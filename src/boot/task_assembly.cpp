#include "boot/task_assembly.h"

#include "common/base/ipc_endpoint.h"
#include "impl/component_download.h"
#include "impl/component_install.h"
#include "impl/install.h"
#include "impl/install_state_publisher.h"
#include "impl/reinstall.h"
#include "tool/client_update_cache.h"

namespace boot {

task::TaskSeams DefaultTaskSeams(config::GlobalConfig& config) {
  task::TaskSeams seams;
  seams.source = std::make_shared<tool::ManifestComponentSource>(config, nullptr);
  seams.downloader = std::make_shared<impl::ComponentDownload>(config);
  seams.installer = std::make_shared<impl::ComponentInstall>(config);
  // The install-state table is not part of the build yet: its stand-in says so.
  seams.publisher =
      std::make_shared<impl::IpcInstallStatePublisher>(base::IpcEndpoint::Process(), impl::MissingInstallStateStore());
  return seams;
}

std::shared_ptr<impl::InstallImpl> MakeTask(config::GlobalConfig& config, TaskKind kind) {
  if (kind == TaskKind::Reinstall) return std::make_shared<impl::Reinstall>(config, DefaultTaskSeams(config));
  return std::make_shared<impl::Install>(config, DefaultTaskSeams(config));
}

}  // namespace boot
