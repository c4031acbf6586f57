#include "boot/task_assembly.h"

#include "impl/component_download.h"
#include "impl/component_install.h"
#include "impl/install.h"
#include "impl/reinstall.h"
#include "tool/client_update_cache.h"
#include "tool/local_oem_table.h"

namespace boot {

task::TaskSeams DefaultTaskSeams(config::GlobalConfig& config) {
  task::TaskSeams seams;
  // One table serves the component source and the install stage.
  seams.oem_table = std::make_shared<tool::LocalOemTable>();
  seams.source = std::make_shared<tool::ManifestComponentSource>(config, seams.oem_table);
  seams.downloader = std::make_shared<impl::ComponentDownload>(config);
  seams.installer = std::make_shared<impl::ComponentInstall>(config);
  return seams;
}

std::shared_ptr<impl::InstallImpl> MakeTask(config::GlobalConfig& config, TaskKind kind) {
  if (kind == TaskKind::Reinstall) return std::make_shared<impl::Reinstall>(config, DefaultTaskSeams(config));
  return std::make_shared<impl::Install>(config, DefaultTaskSeams(config));
}

}  // namespace boot
