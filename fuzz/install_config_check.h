/*
 * Checks one input against ParseInstallConfig. A refusal must set a reason, and an acceptance must
 * leave the error text alone and succeed again with a null error pointer. An accepted
 * configuration, rebuilt as JSON from its fields, must parse again into the same JSON. Comparing
 * the JSON forms needs no equality operator on the configuration type.
 */
#pragma once
// Shared by the targets that reach ParseInstallConfig: an accepted document, written back
// as JSON, must be accepted again with the same values; a refused one must say why.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "global_config/install_config.h"

namespace fuzz {

inline nlohmann::json InstallConfigJson(const config::InstallConfig& c) {
  nlohmann::json j = nlohmann::json::object();
  // A field goes into the object only when it tests true, and then as its dereferenced value, so
  // unset fields stay absent instead of becoming nulls.
  auto put = [&j](const char* key, const auto& field) {
    if (field) j[key] = *field;
  };
  put("channel_id", c.channel_id);
  put("build_id", c.build_id);
  put("source_trace", c.source_trace);
  put("version", c.version);
  put("client_type", c.client_type);
  put("vantrel_main_version", c.vantrel_main_version);
  put("app_type", c.app_type);
  put("app_id", c.app_id);
  put("display_name", c.display_name);
  put("auto_start_market", c.auto_start_market);
  put("create_desktop_link", c.create_desktop_link);
  put("create_start_menu_link", c.create_start_menu_link);
  put("show_tray_icon", c.show_tray_icon);
  put("client_pseudo_protocol", c.client_pseudo_protocol);
  put("carousel_image_url", c.carousel_image_url);
  put("install_mode", c.install_mode);
  put("pullup_type", c.pullup_type);
  put("app_pullup_type", c.app_pullup_type);
  put("install_priority", c.install_priority);
  put("report_info", c.report_info);
  return j;
}

inline void CheckInstallConfig(std::string_view raw) {
  // A sentinel, so the checks below can tell whether the parser wrote the error text at all.
  const std::string untouched = "\x01untouched";
  std::string error = untouched;
  const auto parsed = config::ParseInstallConfig(raw, &error);
  if (!parsed) {
    FUZZ_CHECK(!error.empty() && error != untouched, "a refused configuration gives a reason");
    return;
  }
  FUZZ_CHECK(error == untouched, "an accepted configuration leaves the error alone");
  FUZZ_CHECK(config::ParseInstallConfig(raw, nullptr).has_value(), "a null error pointer changes nothing");

  const nlohmann::json written = InstallConfigJson(*parsed);
  std::string again_error;
  const auto again = config::ParseInstallConfig(written.dump(), &again_error);
  FUZZ_CHECK(again.has_value(), "an accepted configuration written back parses again");
  // Compared as rebuilt JSON, so a value the parser rewrites passes only if a second parse leaves
  // it as the first parse made it.
  FUZZ_CHECK(InstallConfigJson(*again) == written, "an accepted configuration written back keeps its values");
}

}  // namespace fuzz
