#pragma once
// The install error event "bx_error" with the run result of the configuration.

#include "impl/installer_events.h"

namespace config {
class GlobalConfig;
}

namespace wrapper {

// Parameters of the error event from the configuration, over `params`.
impl::EventParams InstallErrorParams(const config::GlobalConfig& config, impl::EventParams params = {});
void ReportInstallError(const config::GlobalConfig& config, impl::EventParams params = {});

}  // namespace wrapper
