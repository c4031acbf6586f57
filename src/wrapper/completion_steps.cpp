#include "wrapper/completion_steps.h"

#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "global_config/installer_events.h"
#include "tool/store_launch.h"

namespace wrapper {
namespace {

class UnavailableCompletionSteps : public CompletionSteps {
 public:
  void LaunchMarket() override { LOG("store launch not available"); }
  void CreateShortcutsOnCompletion() override { LOG("shortcut creation not available"); }
};

class StoreCompletionSteps : public UnavailableCompletionSteps {
 public:
  explicit StoreCompletionSteps(const config::GlobalConfig& config)
      : launch_(config, base::IpcEndpoint::Process(),
                [&config](const std::string& code, std::map<std::string, std::string> params) {
                  config::ReportInstallerEvent(config, code, std::move(params));
                }) {}

  void LaunchMarket() override { launch_.LaunchMarket(); }

 private:
  tool::StoreLaunch launch_;
};

}  // namespace

std::shared_ptr<CompletionSteps> DefaultCompletionSteps() {
  return std::make_shared<UnavailableCompletionSteps>();
}

std::shared_ptr<CompletionSteps> DefaultCompletionSteps(const config::GlobalConfig& config) {
  return std::make_shared<StoreCompletionSteps>(config);
}

}  // namespace wrapper
