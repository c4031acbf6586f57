#pragma once
// The driver without a window: runs the task at once and waits for its end.

#include <functional>
#include <memory>
#include <mutex>

#include "wrapper/completion_steps.h"
#include "wrapper/install_wrapper.h"

namespace wrapper {

class InstallSilent : public InstallWrapper {
 public:
  // Without `steps`, DefaultCompletionSteps(config).
  explicit InstallSilent(config::GlobalConfig& config,
                         std::shared_ptr<CompletionSteps> steps = nullptr,
                         std::function<bool()> is_product_installed = {},
                         std::shared_ptr<std::once_flag> exit_once = ProcessExitTaskOnce());

  void Notify(impl::InstallNotice notice) override { HandleNotice(notice); }
  void NotifyAppState(impl::AppInstallState state) override { HandleAppState(std::move(state)); }
  void HandleNotice(impl::InstallNotice notice) override;
  void HandleAppState(impl::AppInstallState) override {}
  void Run() override;

 private:
  std::shared_ptr<CompletionSteps> steps_;
  std::function<bool()> is_product_installed_;
  std::atomic<bool> completed_{false};
};

// The silent run of the process: InstallSilent with `task`, run to the end. The run result
// is the configuration's error code.
void RunSilent(config::GlobalConfig& config, std::shared_ptr<impl::InstallImpl> task);

}  // namespace wrapper
