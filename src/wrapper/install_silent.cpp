/*
 * Drives an install without a window. Run reports the start event and then either finishes at
 * once, when the product is already installed, or starts the task thread and blocks in WaitDone.
 * Notify forwards straight to HandleNotice on the notifying thread. That handler records
 * completion, reports it and may launch the market, or reports the error event on an error or a
 * cancel; both paths call SetDone to release Run. After ExitTask, shortcuts are made only when
 * completion was seen and install_action is not 1.
 */
#include "wrapper/install_silent.h"

#include "common/base/log.h"
#include "global_config/global_config.h"
#include "global_config/installer_events.h"
#include "global_config/product_state.h"
#include "wrapper/install_error_event.h"
#include "wrapper/run_driver.h"

namespace wrapper {

// Empty arguments fall back to DefaultCompletionSteps(config) and config::IsProductInstalled.
InstallSilent::InstallSilent(config::GlobalConfig& config, std::shared_ptr<CompletionSteps> steps,
                             std::function<bool()> is_product_installed,
                             std::shared_ptr<std::once_flag> exit_once)
    : InstallWrapper(config, std::move(exit_once)),
      steps_(steps ? std::move(steps) : DefaultCompletionSteps(config)),
      is_product_installed_(is_product_installed ? std::move(is_product_installed)
                                                 : std::function<bool()>(config::IsProductInstalled)) {}

void RunSilent(config::GlobalConfig& config, std::shared_ptr<impl::InstallImpl> task) {
  RunDriverWithTask<InstallSilent>(config, std::move(task));
}

void InstallSilent::Run() {
  config::ReportInstallerEvent(config_, "common_action", {{"state", "start"}});
  if (is_product_installed_()) {
    // Notify runs HandleNotice synchronously, so the completion event and SetDone happen here. The
    // return then skips ExitTask and the shortcut step.
    Notify({impl::kStateComplete});
    return;
  }
  if (StartTaskThread()) {
    WaitDone();
  } else {
    LOG("install task not started");
  }
  ExitTask();
  // Shortcuts point into the installed product: only after a completed install.
  if (config_.install_action != 1 && completed_.load()) steps_->CreateShortcutsOnCompletion();
}

void InstallSilent::HandleNotice(impl::InstallNotice notice) {
  switch (notice.code) {
    case impl::kStateComplete:
      completed_ = true;
      config::ReportInstallerEvent(config_, "common_action", {{"state", "complete"}});
      if (config_.pullup_type.value_or(0) != 0) steps_->LaunchMarket();
      SetDone();
      break;
    case impl::kStateError:
    case impl::kStateCancel:
      ReportInstallError(config_);
      SetDone();
      break;
    default:
      break;
  }
}

}  // namespace wrapper
