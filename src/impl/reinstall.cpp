#include "impl/reinstall.h"

#include "global_config/global_config.h"

namespace impl {

// The values have defaults and are always present; an absent one is a programming error
// and throws.
task::SwitchOptions BuildSwitchOptions(const config::GlobalConfig& config) {
  task::SwitchOptions options;
  options.create_desktop_link = config.create_desktop_link.value() == 1;
  options.create_start_menu_link = config.create_start_menu_link.value() == 1;
  options.show_main_window = config.pullup_type.value() == 1;
  options.show_tray = config.pullup_type.value() != 3;
  return options;
}

Reinstall::Reinstall(config::GlobalConfig& config, task::TaskSeams seams) : InstallImpl(config, std::move(seams)) {}

int Reinstall::Run() {
  NotifyStart();
  NotifyInstallStart();
  const task::SwitchOptions options = BuildSwitchOptions(config_);
  if (!seams_.registration->SwitchToNormalMode(config_.vantrel_main_version.value(), options)) {
    return BadExit("switch to normal mode fail");
  }
  NotifyInstallEnd();
  NotifyComplete();
  return 0;
}

}  // namespace impl
