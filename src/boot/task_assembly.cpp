#include "boot/task_assembly.h"

#include "impl/component_download.h"
#include "impl/component_install.h"
#include "impl/install.h"
#include "impl/product_registration.h"
#include "impl/reinstall.h"
#include "tool/client_update_cache.h"

namespace boot {

task::TaskSeams DefaultTaskSeams(config::GlobalConfig& config) {
  task::TaskSeams seams;
  seams.source = std::make_shared<tool::ManifestComponentSource>(config, nullptr);
  seams.downloader = std::make_shared<impl::ComponentDownload>(config);
  seams.installer = std::make_shared<impl::ComponentInstall>(config);
  // Peer messaging is not part of this build: the switch to normal mode says so in the log.
  seams.registration = std::make_shared<impl::ProductRegistrationModule>(config, impl::MissingSwitchModePeers());
  return seams;
}

std::shared_ptr<impl::InstallImpl> MakeTask(config::GlobalConfig& config, TaskKind kind) {
  if (kind == TaskKind::Reinstall) return std::make_shared<impl::Reinstall>(config, DefaultTaskSeams(config));
  return std::make_shared<impl::Install>(config, DefaultTaskSeams(config));
}

}  // namespace boot
