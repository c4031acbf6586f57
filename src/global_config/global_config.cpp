/*
 * Fills the process-wide GlobalConfig. The constructor registers the option table. Init takes the
 * raw configuration from "from-source" or from the block appended to the executable, parses it
 * over the InstallConfig defaults, applies the install-location choice, lays the command-line
 * options over the result and extracts "rid". When the product is not installed, it also writes
 * the channel id and the install source. Run-time detail shared across threads goes through lock_.
 */
#include "global_config/global_config.h"

#include <fmt/format.h>

#include "common/base/install_location.h"
#include "common/base/log.h"
#include "common/base/product_values.h"
#include "common/base/url_parse.h"
#include "global_config/config_block.h"
#include "global_config/product_state.h"
#include "platform/process.h"

namespace config {

namespace {

// Maps a block status to its log text; Ok gives an empty string.
std::string StatusMessage(BlockStatus status) {
  switch (status) {
    case BlockStatus::Ok: return {};
    case BlockStatus::NoFile: return "GetFileSizeEx failed.";
    case BlockStatus::NoTrailer: return "ReadFile read magic block failed.";
    case BlockStatus::BadMagic: return "compare magic failed.";
    case BlockStatus::ReadFailed: return "ReadFile failed.";
    case BlockStatus::DigestMismatch: return "install json md5 mismatch";
  }
  // This is reached only for a value outside the listed enumerators.
  return {};
}

}  // namespace

GlobalConfig& GlobalConfig::Get() {
  // A function-local static is initialised once, even when several threads call Get at the same
  // time.
  static GlobalConfig instance;
  return instance;
}

GlobalConfig::GlobalConfig() {
  // force-channel gets a 64-bit default because ParseCmd reads it with GetUint64; the other
  // options are read with GetInt or GetText.
  cmd.Add("force-channel", std::uint64_t{0});
  for (const char* name : {"mode", "pullup-type", "show-install-tips", "disable-self-update", "full-install",
                           "auto-start-market", "client-type", "create-desktop-link", "create-start-menu-link",
                           "show-tray-icon", "engine-type", "install-action", "install-ui", "app-install-mode",
                           "auto-authorize"}) {
    cmd.Add(name, 0);
  }
  for (const char* name :
       {"app-id", "from-source", "download-directory", "pseudo-protocol", "sdk-product", "window-config"}) {
    cmd.Add(name, std::string());
  }
}

void GlobalConfig::SetCommandLine(const std::vector<std::string>& args) { cmd.Parse(args); }

void GlobalConfig::Init() { Init(IsProductInstalled()); }

void GlobalConfig::Init(bool product_installed) {
  // The order matters. ParseCmd runs after InitInstallConfig so options override document values,
  // and after ApplyInstallLocation so "download-directory" overrides the chosen folder.
  InitInstallConfig();
  ApplyInstallLocation();
  ParseCmd();
  // This runs after ParseCmd, so a "pseudo-protocol" option wins over the document's value. A
  // protocol with no "rid" parameter sets rid to empty, and an empty protocol leaves rid
  // untouched.
  if (!client_pseudo_protocol.value_or("").empty()) {
    const auto url = base::ParseUrl(*client_pseudo_protocol);
    auto it = url.parameters.find("rid");
    rid = it != url.parameters.end() ? it->second : std::string();
  }
  LOG("install version: {}", version.value_or(""));
  // With no channel id, 0 is written. raw_config has already had the protocol text removed by
  // InitInstallConfig.
  if (!product_installed) {
    LOG("set channel id: {}", channel_id.value_or(0));
    base::WriteChannelId(channel_id.value_or(0));
    base::WriteInstallSource(raw_config);
  }
}

void GlobalConfig::SetRawConfig(std::string text) {
  raw_config = std::move(text);
  // Both copies start identical; InitInstallConfig keeps them equal when it edits raw_config.
  raw_config_copy = raw_config;
}

void GlobalConfig::InitInstallConfig() {
  // A present "from-source" option takes precedence over the embedded block, even when its value
  // is empty.
  if (cmd.Exist("from-source")) {
    SetRawConfig(cmd.GetText("from-source").value_or(""));
  } else {
    ReadInstallConfig();
  }
  LOG("install source: {}", raw_config);

  std::string error;
  auto parsed = ParseInstallConfig(raw_config, &error);
  // On a parse failure the record keeps its current values, the carousel is not rebuilt, and Init
  // carries on.
  if (!parsed) {
    LOG("parse install json failed: {} raw: {}", error, raw_config);
    return;
  }
  // Only the InstallConfig base is assigned; the option table, folders and run fields are left as
  // they were.
  static_cast<InstallConfig&>(*this) = std::move(*parsed);
  carousel.clear();
  if (carousel_image_url) {
    // Each URL becomes an entry that is not ready and has no local file.
    for (const std::string& url : *carousel_image_url) carousel.push_back(CarouselEntry{false, url, {}});
  }
  const std::string& protocol = client_pseudo_protocol.value_or("");
  if (!protocol.empty()) {
    // Only the first occurrence of the protocol text is removed, and raw_config_copy is set to
    // match.
    if (auto at = raw_config.find(protocol); at != std::string::npos) {
      raw_config.erase(at, protocol.size());
      raw_config_copy = raw_config;
    }
  }
}

void GlobalConfig::ReadInstallConfig() { ReadInstallConfigFrom(platform::ModuleFileName()); }

void GlobalConfig::ReadInstallConfigFrom(const std::filesystem::path& file) {
  BlockRead block = ReadConfigBlock(file);
  // On any failure, raw_config keeps its previous value.
  if (block.status != BlockStatus::Ok) {
    base::Log("ReadInstallConfig", "{}", StatusMessage(block.status));
    return;
  }
  SetRawConfig(std::move(block.text));
}

void GlobalConfig::ApplyInstallLocation() {
  // Each call overwrites all five location fields.
  base::InstallLocation location = base::ChooseInstallLocation();
  recommended_drive = location.recommended_drive;
  fast_drives = std::move(location.fast_drives);
  install_directory = std::move(location.install_directory);
  data_directory = std::move(location.data_directory);
  download_directory = std::move(location.download_directory);
}

void GlobalConfig::ParseCmd() {
  // A force-channel value that cannot be read gives channel 0; the previous channel is logged
  // beside it.
  if (cmd.Exist("force-channel")) {
    const std::uint64_t origin = channel_id.value_or(0);
    channel_id = cmd.GetUint64("force-channel").value_or(0);
    LOG("[ForceChannel][Origin]:{} [Force]: {}", origin, *channel_id);
  }
  // An option that is absent leaves its field as the document set it. One that is present but
  // unreadable becomes 0 or empty, and the optional is engaged even for 0.
  auto int_option = [this](const char* name, std::optional<int>& field) {
    if (cmd.Exist(name)) field = cmd.GetInt(name).value_or(0);
  };
  auto flag_option = [this](const char* name, bool& field) {
    // Any nonzero value, for example 2, sets the flag to true.
    if (cmd.Exist(name)) field = cmd.GetInt(name).value_or(0) != 0;
  };
  auto plain_int_option = [this](const char* name, int& field) {
    if (cmd.Exist(name)) field = cmd.GetInt(name).value_or(0);
  };
  auto text_option = [this](const char* name, std::string& field) {
    if (cmd.Exist(name)) field = cmd.GetText(name).value_or("");
  };
  auto optional_text_option = [this](const char* name, std::optional<std::string>& field) {
    if (cmd.Exist(name)) field = cmd.GetText(name).value_or("");
  };
  int_option("pullup-type", pullup_type);
  // Some option names differ from their fields: "mode" sets install_mode and "app-install-mode"
  // sets install_priority.
  int_option("mode", install_mode);
  flag_option("show-install-tips", show_install_tips);
  flag_option("disable-self-update", disable_self_update);
  flag_option("full-install", full_install);
  int_option("auto-start-market", auto_start_market);
  int_option("client-type", client_type);
  int_option("create-desktop-link", create_desktop_link);
  int_option("create-start-menu-link", create_start_menu_link);
  int_option("show-tray-icon", show_tray_icon);
  optional_text_option("app-id", app_id);
  int_option("app-install-mode", install_priority);
  optional_text_option("pseudo-protocol", client_pseudo_protocol);
  int_option("auto-authorize", auto_authorize);
  text_option("download-directory", download_directory);
  plain_int_option("engine-type", engine_type);
  plain_int_option("install-action", install_action);
  plain_int_option("install-ui", install_ui);
  text_option("sdk-product", sdk_product);
  text_option("window-config", window_config);
  LOG("[PullupType]: {} [InstallMode]: {}", pullup_type.value_or(0), install_mode.value_or(0));
}

// The result is false for an empty id and for an id starting with the formatted prefix (format
// with an empty argument adds nothing). It is also false when app_pullup_type is 2.
bool GlobalConfig::IsAppRequest() const {
  const std::string& id = app_id.value_or("");
  if (id.empty()) return false;
  if (id.rfind(fmt::format("com.pczonsdk.install.{}", ""), 0) == 0) return false;
  return !(app_pullup_type && *app_pullup_type == 2);
}

// The comparison is exact and case-sensitive.
bool GlobalConfig::IsSdkSource() const { return source_trace.value_or("") == "PczonSdk"; }

std::string GlobalConfig::ExperimentId() const {
  std::lock_guard lock(lock_);
  return experiment_id_;
}

void GlobalConfig::SetExperimentId(std::string id) {
  std::lock_guard lock(lock_);
  experiment_id_ = std::move(id);
}

GlobalConfig::RunDetail GlobalConfig::Detail() const {
  std::lock_guard lock(lock_);
  // The detail is returned as a copy, so the caller gets a consistent snapshot after the lock is
  // released.
  return detail_;
}

void GlobalConfig::SetCurrentComponent(std::string name) {
  std::lock_guard lock(lock_);
  detail_.current_component = std::move(name);
}

void GlobalConfig::SetFailingItem(std::string item) {
  std::lock_guard lock(lock_);
  detail_.failing_item = std::move(item);
}

// Both values are set under one lock, so Detail never returns the new item with the old MD5.
void GlobalConfig::SetFailingItem(std::string item, std::string md5) {
  std::lock_guard lock(lock_);
  detail_.failing_item = std::move(item);
  detail_.failing_item_md5 = std::move(md5);
}

void GlobalConfig::SetDuration(std::chrono::milliseconds duration) {
  std::lock_guard lock(lock_);
  detail_.duration = duration;
}

}  // namespace config
