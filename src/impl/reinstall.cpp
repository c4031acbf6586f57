#include "impl/reinstall.h"

#include "common/base/product_settings.h"
#include "global_config/global_config.h"

namespace impl {

task::SwitchOptions BuildSwitchOptions(const config::GlobalConfig& config) {
  task::SwitchOptions options;
  options.create_desktop_link = config.create_desktop_link.value_or(0) == 1;
  options.create_start_menu_link = config.create_start_menu_link.value_or(0) == 1;
  options.show_main_window = config.pullup_type.value_or(0) == 1;
  options.show_tray = config.pullup_type.value_or(0) != 3;
  return options;
}

Reinstall::Reinstall(config::GlobalConfig& config, task::TaskSeams seams) : InstallImpl(config, std::move(seams)) {}

int Reinstall::Run() {
  NotifyStart();
  NotifyInstallStart();
  const std::string version = config_.vantrel_main_version.value_or(std::string(base::kDefaultVersion));
  if (!seams_.registration->SwitchToNormalMode(version, BuildSwitchOptions(config_))) {
    return BadExit("switch to normal mode fail");
  }
  NotifyInstallEnd();
  NotifyComplete();
  return 0;
}

}  // namespace impl
