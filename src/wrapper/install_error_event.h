#pragma once
// The install error event "bx_error" with the run result of the configuration.

#include "global_config/installer_events.h"

namespace config {
class GlobalConfig;
}

namespace wrapper {

// Parameters of the error event from the configuration, over `params`.
config::EventParams InstallErrorParams(const config::GlobalConfig& config, config::EventParams params = {});
void ReportInstallError(const config::GlobalConfig& config, config::EventParams params = {});

}  // namespace wrapper
