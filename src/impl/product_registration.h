#pragma once
// The registration step of the install task and the repair of an installed product: the
// uninstall entry and URL protocol, the auto-start switches, and the switch back to
// normal mode.

#include <memory>
#include <string>

#include "impl/switch_mode_peers.h"
#include "task/task_seams.h"

namespace config {
class GlobalConfig;
}

namespace impl {

class ProductRegistrationModule : public task::ProductRegistration {
 public:
  ProductRegistrationModule(config::GlobalConfig& config, std::shared_ptr<SwitchModePeers> peers);

  bool RegisterUninstallInfo(const std::string& version) override;
  // Needs `auto_start_market`; its absence is a programming error (throws).
  bool WriteAutoStartSwitches() override;
  // Restores the store UI library; only when that worked: the shortcuts asked for, the
  // .apk association, the context menus, the uninstall entry and URL protocol, and the
  // peers are told. False only when the library could not be restored.
  bool SwitchToNormalMode(const std::string& version, const task::SwitchOptions& options) override;

 private:
  config::GlobalConfig& config_;
  std::shared_ptr<SwitchModePeers> peers_;
};

}  // namespace impl
