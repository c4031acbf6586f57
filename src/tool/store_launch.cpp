#include "tool/store_launch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/launch_arguments.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "global_config/global_config.h"
#include "platform/json_read.h"
#include "platform/process.h"

namespace tool {
namespace {

// The value of `key` in the raw configuration as JSON text. `function` names the caller
// in the log.
std::string ConfigValueText(const std::string& raw_config, const char* key, const char* function) {
  // An empty configuration returns at once, without parsing or logging.
  if (raw_config.empty()) return {};
  try {
    const nlohmann::json json = platform::ParseJson(raw_config);
    if (!json.is_object() || !json.contains(key)) return {};
    // The value is dumped compactly with the replace handler, so invalid UTF-8 becomes U+FFFD
    // instead of throwing. For example, {"a":1} comes back as the text {"a":1}.
    return json.at(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    base::Log(function, "json parse fail, message: {}", e.what());
    return {};
  }
}

}  // namespace

bool IsStoreRunning() { return !platform::FindProcessesByName(kStoreProgram).empty(); }

std::string UrlEncode(std::string_view text) {
  std::string out;
  // Every byte can become three characters, so this reserves the worst case.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // For example, a space becomes %20 and byte 0xE4 becomes %E4.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string GetExtraInfo(const std::string& raw_config) {
  return ConfigValueText(raw_config, "extra_info", "GetExtraInfo");
}

std::string GetReportInfo(const std::string& raw_config) {
  return ConfigValueText(raw_config, "report_info", "GetReportInfo");
}

std::string GetApkChannel(const std::string& raw_config) {
  // The extra info is re-parsed from its text. If extra_info was itself a JSON string, it parses
  // as a string rather than an object, and the result is empty.
  const std::string extra = GetExtraInfo(raw_config);
  if (extra.empty()) return {};
  try {
    const nlohmann::json json = platform::ParseJson(extra);
    if (!json.is_object() || !json.contains("apk_channel")) return {};
    // get<std::string> throws type_error when apk_channel is not a string; that is caught below
    // and gives an empty result.
    return json.at("apk_channel").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    LOG("json parse fail, message: {}", e.what());
    return {};
  }
}

std::string CallAppAutoAdaptiveEnvUrl(const config::GlobalConfig& config) {
  // Silent is 1 when pullup_type is 2 or install_priority is 1. For example, pullup_type 1 with
  // install_priority 1 gives 1.
  const int silent = (config.pullup_type.value() == 2 || config.install_priority.value() == 1) ? 1 : 0;
  // extra_info and report_info are JSON text and are percent-encoded; window_config is inserted
  // unchanged.
  return fmt::format(
      "vantrel://app/callAppAutoAdaptiveEnv?zon_downloader_channel_id={}&pkgname={}&game_type={}&extra_info={}"
      "&report_info={}&silent={}&app_pullup_type={}&client_type={}&window_config={}",
      config.channel_id.value(), config.app_id.value(), config.app_type.value(),
      UrlEncode(GetExtraInfo(config.raw_config)), UrlEncode(GetReportInfo(config.raw_config)), silent,
      config.app_pullup_type.value() == 2 ? 1 : 0, config.client_type.value(), config.window_config);
}

std::string ActivateStoreWindowUrl(const config::GlobalConfig& config) {
  return fmt::format("vantrel://client/windowActive?zon_downloader_channel_id={}&report_info={}&silent={}&client_type={}",
                     config.channel_id.value(), UrlEncode(GetReportInfo(config.raw_config)),
                     config.pullup_type.value() == 2 ? 1 : 0, config.client_type.value());
}

std::string InstallAndNoticeDownloaderUrl(const config::GlobalConfig& config) {
  return fmt::format(
      "vantrel://app/installAndNoticeDownloader?zon_downloader_channel_id={}&pkgname={}&game_type={}&apk_channel={}"
      "&silent=1&client_type={}",
      config.channel_id.value(), config.app_id.value(), config.app_type.value(), GetApkChannel(config.raw_config),
      config.client_type.value());
}

std::string StoreArguments(const std::string& url, int pullup_type) {
  // An empty "silent" entry is added unless pullup_type is 1.
  std::map<std::string, std::string> arguments{{"from", "1002"}, {"pseudo-protocol", url}};
  if (pullup_type != 1) arguments["silent"] = "";
  return base::BuildLaunchArguments(arguments);
}

StoreLaunch::StoreLaunch(const config::GlobalConfig& config, base::IpcEndpoint& endpoint, StoreEventReporter report)
    : config_(config), endpoint_(endpoint), report_(std::move(report)) {}

void StoreLaunch::LaunchMarket() {
  const std::string& configured = config_.client_pseudo_protocol.value();
  std::string url;
  // A configured pseudo-protocol URL wins, even for an app request.
  if (!configured.empty()) {
    url = configured;
  } else if (config_.IsAppRequest()) {
    url = CallAppAutoAdaptiveEnvUrl(config_);
  } else {
    url = ActivateStoreWindowUrl(config_);
  }
  const bool delivered = LaunchMarketEx(url);
  // Nothing is reported when no reporter was given; the result is sent as "1" or "0" with the URL.
  if (report_) report_("installer_launch_store", {{"result", delivered ? "1" : "0"}, {"protocol", url}});
}

bool StoreLaunch::LaunchMarketEx(const std::string& url) {
  if (IsStoreRunning()) {
    base::IpcJson data = base::IpcJson::object();
    data["content"] = url;
    // If the send fails, it is logged and the code falls through to starting a store process.
    if (endpoint_.Send(endpoint_.NewPacket(base::kClientStoreMain, kMsgStoreRequest, std::move(data), true), true)) {
      return true;
    }
    LOG("ipc pseudo protocol fail, protocol_string: {}", url);
  }
  // The store program lives in the engine kind's version folder from the product settings.
  const std::string program =
      base::ProductSettings::Get().VersionFolder(base::kKindEngine) + "\\" + std::string(kStoreProgram);
  const int code =
      platform::LaunchProgram(program, StoreArguments(url, config_.pullup_type.value()), false, {}, platform::kShowNormal);
  // Any nonzero code from LaunchProgram counts as failure.
  if (code != 0) {
    LOG("execute store fail, error_code: {}, protocol_string: {}", code, url);
    return false;
  }
  return true;
}

}  // namespace tool
