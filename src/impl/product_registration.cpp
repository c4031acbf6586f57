/*
 * Implements the task's registration seam over the base system-registration helpers. The switch to
 * normal mode makes everything depend on restoring the store UI library. It then runs the shortcut
 * and registration steps in a fixed order and ends by notifying the peers, whose results are
 * ignored.
 */
#include "impl/product_registration.h"

#include <optional>

#include "common/base/apk_association.h"
#include "common/base/context_menus.h"
#include "common/base/log.h"
#include "common/base/shortcuts.h"
#include "common/base/store_ui_support.h"
#include "common/base/system_registration.h"
#include "global_config/global_config.h"

namespace impl {

ProductRegistrationModule::ProductRegistrationModule(config::GlobalConfig& config,
                                                     std::shared_ptr<SwitchModePeers> peers)
    : config_(config), peers_(peers ? std::move(peers) : MissingSwitchModePeers()) {}

bool ProductRegistrationModule::RegisterUninstallInfo(const std::string& version) {
  return base::RegisterUninstallInfo(version);
}

bool ProductRegistrationModule::WriteAutoStartSwitches() {
  return base::WriteAutoStartSwitches(config_.auto_start_market.value());
}

bool ProductRegistrationModule::SwitchToNormalMode(const std::string& version, const task::SwitchOptions& options) {
  if (!store_ui::support::RestoreStoreUiDll()) {
    LOG("store ui dll not restored");
    return false;
  }
  // From here on no result changes the outcome.
  if (options.create_desktop_link) base::CreateDesktopShortcut();
  if (options.create_start_menu_link) base::CreateShortcut(base::ShortcutFolder::StartMenu, base::kFromStartMenu);
  base::RegisterApkAssociation();
  base::RegisterContextMenus();
  // The result is ignored, so a failed uninstall entry still lets the switch report success.
  base::RegisterUninstallInfo(version);
  // A false `_present` flag sends nullopt, so the store gets no value for that setting.
  // BuildSwitchOptions leaves both flags at their default of true.
  peers_->TellStore(options.show_tray_present ? std::optional<bool>(options.show_tray) : std::nullopt,
                    options.show_main_window_present ? std::optional<bool>(options.show_main_window) : std::nullopt);
  peers_->QueryAssistant();
  return true;
}

}  // namespace impl
