#pragma once
// Handing control to the store at the end of an install: the URLs of its pseudo-protocol
// "vantrel://", delivered over IPC to a running store or on the command line of a fresh
// one.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace base {
class IpcEndpoint;
}

namespace config {
class GlobalConfig;
}

namespace tool {

inline constexpr std::string_view kStoreProgram = "VantrelStore.exe";
inline constexpr int kMsgStoreRequest = 10003;

// A process named "VantrelStore.exe" runs (name compared without regard to case).
bool IsStoreRunning();

// Letters, digits and "-._~" stay; every other byte becomes "%XX" (upper case).
std::string UrlEncode(std::string_view text);

// The value of "extra_info" / "report_info" of the raw configuration as JSON text;
// empty when absent or when the configuration is not JSON (logged).
std::string GetExtraInfo(const std::string& raw_config);
std::string GetReportInfo(const std::string& raw_config);
// "apk_channel" of the extra info; empty when absent or not JSON (logged).
std::string GetApkChannel(const std::string& raw_config);

// The three URLs from the configuration. A missing value they need is a programming error
// (std::bad_optional_access); the configuration's defaults make them all present.
std::string CallAppAutoAdaptiveEnvUrl(const config::GlobalConfig& config);
std::string ActivateStoreWindowUrl(const config::GlobalConfig& config);
std::string InstallAndNoticeDownloaderUrl(const config::GlobalConfig& config);

// The store's command line for a URL: from "1002", the URL, and an empty silent unless
// `pullup_type` is 1.
std::string StoreArguments(const std::string& url, int pullup_type);

// Reports an analytics event with the installer's base parameters.
using StoreEventReporter = std::function<void(const std::string& event_code, std::map<std::string, std::string> params)>;

class StoreLaunch {
 public:
  StoreLaunch(const config::GlobalConfig& config, base::IpcEndpoint& endpoint, StoreEventReporter report);

  // The end-of-install start: the configured pseudo-protocol URL, else the app request
  // or the window activation; reports "installer_launch_store".
  void LaunchMarket();
  // Delivers one URL: over IPC when a store process runs, else by starting the store.
  bool LaunchMarketEx(const std::string& url);

 private:
  const config::GlobalConfig& config_;
  base::IpcEndpoint& endpoint_;
  StoreEventReporter report_;
};

}  // namespace tool
