#pragma once
// Repair of an installed product whose store UI library is missing: no download, only the
// switch back to normal mode. User control does not apply.

#include "impl/install_impl.h"

namespace impl {

class Reinstall : public InstallImpl {
 public:
  Reinstall(config::GlobalConfig& config, task::TaskSeams seams);

  int Run() override;
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}

 protected:
  bool IsReinstall() const override { return true; }
};

// The switch options of the configuration.
task::SwitchOptions BuildSwitchOptions(const config::GlobalConfig& config);

}  // namespace impl
