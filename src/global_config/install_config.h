#pragma once
// The install configuration: the JSON document appended to the installer (or given with
// "from-source"). Every key is optional; a present key replaces its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace config {

struct InstallConfig {
  std::optional<std::uint64_t> channel_id = 2000;
  std::optional<std::uint64_t> build_id = 0;
  std::optional<std::string> source_trace = std::string();
  std::optional<std::string> version = std::string("1.0.0.0");
  std::optional<int> client_type = -1;
  std::optional<std::string> vantrel_main_version = std::string("1.0.0.0");
  std::optional<int> app_type = 0;
  std::optional<std::string> app_id = std::string();
  std::optional<std::string> display_name = std::string();
  std::optional<int> auto_start_market = 1;
  std::optional<int> create_desktop_link = 1;
  std::optional<int> create_start_menu_link = 1;
  std::optional<int> show_tray_icon = 1;
  std::optional<std::string> client_pseudo_protocol = std::string();
  std::optional<std::vector<std::string>> carousel_image_url;
  std::optional<int> install_mode = 0;
  std::optional<int> pullup_type = 1;
  std::optional<int> app_pullup_type = 0;
  std::optional<int> install_priority = 0;
  std::optional<nlohmann::json> report_info;
};

// Parses a configuration document over the defaults. Integer keys take JSON integers and
// floating-point numbers (truncated toward zero) that fit their type; the four switch
// keys also take booleans; string keys take strings only. Any other value, a document
// that is not an object, or a syntax error gives nullopt and *error the reason.
std::optional<InstallConfig> ParseInstallConfig(std::string_view raw, std::string* error);

}  // namespace config
