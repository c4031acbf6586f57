#pragma once
// The install error event "bx_error" with the run result of the configuration.

#include <string_view>

#include "global_config/installer_events.h"

namespace config {
class GlobalConfig;
}

namespace wrapper {

// "page_id" of the window events: the SDK window's page when install_ui is 1.
std::string_view UiPageId(const config::GlobalConfig& config);

// Parameters of the error event from the configuration, over `params`.
config::EventParams InstallErrorParams(const config::GlobalConfig& config, config::EventParams params = {});
void ReportInstallError(const config::GlobalConfig& config, config::EventParams params = {});

}  // namespace wrapper
