/*
 * DefaultSteps is the default CompletionSteps. It wires a StoreLaunch to the process IPC endpoint
 * and to config::ReportInstallerEvent, and it creates shortcuts from the configuration's choices.
 * DefaultCompletionSteps hands it out behind a shared_ptr. It keeps only a reference to the
 * configuration.
 */
#include "wrapper/completion_steps.h"

#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "common/base/shortcuts.h"
#include "global_config/global_config.h"
#include "global_config/installer_events.h"
#include "tool/store_launch.h"

namespace wrapper {
namespace {

class DefaultSteps : public CompletionSteps {
 public:
  explicit DefaultSteps(const config::GlobalConfig& config)
      : config_(config),
        launch_(config, base::IpcEndpoint::Process(),
                [&config](const std::string& code, std::map<std::string, std::string> params) {
                  config::ReportInstallerEvent(config, code, std::move(params));
                }) {}

  void LaunchMarket() override { launch_.LaunchMarket(); }

  void CreateShortcutsOnCompletion() override {
    base::ShortcutChoices choices;
    // The touched flag is copied as is.
    choices.desktop_option_touched = config_.desktop_option_touched;
    // An unset link option counts as 0.
    choices.create_desktop_link = config_.create_desktop_link.value_or(0);
    choices.create_start_menu_link = config_.create_start_menu_link.value_or(0);
    base::CreateShortcutsOnCompletion(choices);
  }

 private:
  const config::GlobalConfig& config_;
  tool::StoreLaunch launch_;
};

}  // namespace

std::shared_ptr<CompletionSteps> DefaultCompletionSteps(const config::GlobalConfig& config) {
  return std::make_shared<DefaultSteps>(config);
}

}  // namespace wrapper
