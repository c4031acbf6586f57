/*
 * Fills the "bx_error" event's parameters from the configuration's error state and sends the event
 * through ReportInstallerEvent. The caller's parameters are kept, except where these keys
 * overwrite them.
 */
#include "wrapper/install_error_event.h"

#include <string>

#include "global_config/global_config.h"

namespace wrapper {

std::string_view UiPageId(const config::GlobalConfig& config) {
  // install_ui 1 selects the SDK popup page; any other value selects the plain popup page.
  return config.install_ui == 1 ? "popup_sdk_install" : "popup_install";
}

config::EventParams InstallErrorParams(const config::GlobalConfig& config, config::EventParams params) {
  params["page_id"] = std::string(UiPageId(config));
  params["card_id"] = "installing_card";
  // Detail() is called once, so the component, item, md5 and duration all come from the same copy.
  const auto detail = config.Detail();
  params["current_component"] = detail.current_component;
  params["error_code"] = std::to_string(config.error_code.load());
  // There is one key per sub-code: detail_code_0 up to detail_code_(n-1), each holding that code's
  // value at load time.
  for (std::size_t i = 0; i < config.sub_codes.size(); ++i) {
    params["detail_code_" + std::to_string(i)] = std::to_string(config.sub_codes[i].load());
  }
  params["error_message"] = detail.failing_item;
  params["error_message_1"] = detail.failing_item_md5;
  // The key is always sent, with an empty value.
  params["error_message_2"] = "";
  params["duration_time"] = std::to_string(detail.duration.count());
  return params;
}

void ReportInstallError(const config::GlobalConfig& config, config::EventParams params) {
  config::ReportInstallerEvent(config, "bx_error", InstallErrorParams(config, std::move(params)));
}

}  // namespace wrapper
