/*
 * Adds the common installer parameters to an event's parameter map and forwards the event to the
 * reporter singleton. The values come from GlobalConfig and the cached installed state, and each
 * assignment replaces any caller entry of the same name.
 */
#include "global_config/installer_events.h"

#include "global_config/global_config.h"
#include "global_config/product_state.h"

namespace config {

void AddInstallerBaseParams(const GlobalConfig& config, EventParams& params) {
  // value() throws when the optional is empty, unlike source_trace below, which falls back to
  // empty.
  params["appid"] = config.app_id.value();
  params["apptype"] = std::to_string(config.app_type.value());
  params["channel_id"] = std::to_string(config.channel_id.value());
  params["build_id"] = std::to_string(config.build_id.value());
  params["installer_version"] = config.version.value();
  params["from_source"] = config.source_trace.value_or("");
  // This uses the cached installed state, so the value is the same for the whole process.
  params["new_install"] = IsProductInstalled() ? "0" : "1";
  params["exp_id"] = config.ExperimentId();
  params["sdk_product"] = config.sdk_product;
  params["engine_type"] = std::to_string(config.engine_type);
  // The brand code is always sent as "0" here.
  params["brand_code"] = "0";
}

void ReportInstallerEvent(const GlobalConfig& config, const std::string& event_code, EventParams params) {
  // params is taken by value, so the caller's map is not changed.
  AddInstallerBaseParams(config, params);
  vantrel_report::Reporter::Instance().Report(event_code, params);
}

}  // namespace config
