/*
 * Builds the silent driver and a Reinstall or Install task chosen by the flag, points the task's
 * notices at the driver, hands the task over and runs the driver; unlike RunDriverWithTask, it
 * sets up no IPC.
 */
#include "wrapper/silent_install.h"

#include <memory>

#include "global_config/global_config.h"
#include "impl/install.h"
#include "impl/reinstall.h"
#include "wrapper/install_silent.h"

namespace wrapper {

void RunSilentInstall(config::GlobalConfig& config, bool reinstall) {
  auto driver = std::make_shared<InstallSilent>(config);
  std::shared_ptr<impl::InstallImpl> task;
  if (reinstall) {
    task = std::make_shared<impl::Reinstall>(config);
  } else {
    task = std::make_shared<impl::Install>(config);
  }
  task->SetNotifyTarget(driver);
  driver->SetTask(std::move(task));
  driver->Run();
}

}  // namespace wrapper
