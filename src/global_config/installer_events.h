#pragma once
// Analytics events of the installer: every one carries the installer base parameters of
// the install configuration.

#include <string>

#include "report/reporter.h"

namespace config {

class GlobalConfig;

using EventParams = vantrel_report::Params;

// "appid", "apptype", "channel_id", "build_id", "installer_version", "from_source",
// "new_install", "exp_id", "sdk_product", "engine_type" and "brand_code", over any
// parameter of the same name. An absent app id, app type, channel id, build id or version
// is a programming error: std::bad_optional_access.
void AddInstallerBaseParams(const GlobalConfig& config, EventParams& params);

// Adds the base parameters and hands the event to the reporter.
void ReportInstallerEvent(const GlobalConfig& config, const std::string& event_code, EventParams params = {});

}  // namespace config
