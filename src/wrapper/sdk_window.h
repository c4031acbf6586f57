#pragma once
// The compact window of an install an app asked for (install_ui 1): it names the app,
// asks for the agreement, installs the engine and then follows the store while it
// downloads and installs the app, closing when the app is installed.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/data/app_detail.h"
#include "wrapper/install_ui.h"

namespace wrapper {

inline constexpr std::string_view kSdkWindowClass = "vantrel_install_sdk";
inline constexpr std::string_view kSdkWindowLayout = "vantre_install_sdk_ui.xml";
inline constexpr std::string_view kSdkMark = "pczon.sdk.mark";
// The verb of apps that are run rather than installed (app types 2 and 3).
inline constexpr std::string_view kRunVerb = "运行";
inline constexpr std::string_view kSdkFailureText = "安装失败，请重新尝试下载";
// The title after a failure: "【{}】{}失败" (display name, verb).
inline constexpr std::string_view kSdkFailureTitle = "【{}】{}失败";
// Packages of this prefix are the SDK's own stand-ins, not apps with details.
inline constexpr std::string_view kSdkInstallPackagePrefix = "com.pczonsdk.install.";

// What the window takes from outside; each empty member gets the production one.
struct SdkWindowSeams {
  std::shared_ptr<CompletionSteps> steps;
  std::function<bool()> is_product_installed;
  std::function<fetcher::AppDetail(const std::string& package)> fetch_app_detail;
  std::shared_ptr<std::once_flag> exit_once;
};

class SdkWindow : public InstallUI {
 public:
  // Asks for the app's details and downloads its icon (blocking, on the calling thread).
  explicit SdkWindow(config::GlobalConfig& config, SdkWindowSeams seams = {});
  ~SdkWindow() override;

  std::string GetWindowClassName() const override { return std::string(kSdkWindowClass); }
  std::string GetSkinFile() const override { return std::string(kSdkWindowLayout); }
  void InitWindow() override;

  // Opens the window and runs it until it closes.
  void Run() override;
  void HandleNotice(impl::InstallNotice notice) override;
  void HandleAppState(impl::AppInstallState state) override;
  void SetInstallButtonEnabled(bool enabled) override;
  void HandleInstallMessage(ui::Message& message, bool& handled) override;
  void OnNotify(ui::NotifyMsg& msg) override;

  double EngineWeight() const { return engine_weight_; }
  // The install starts without a click: the product is complete (the store only gets the
  // app), or install mode 1. A repair waits for the agreement like any install.
  bool AutoStart() const;
  // The downloaded icon (Windows path), empty when there is none.
  const std::string& IconPath() const { return icon_path_; }

 private:
  void LoadAppDetails(const std::function<fetcher::AppDetail(const std::string&)>& fetch);
  void StartStep();
  void CompletionStep(bool store_start);
  void ShowFailure();
  // Installed and needing no repair: there is nothing to install, only the store to ask.
  bool ProductComplete() const;

  std::function<bool()> is_product_installed_;
  bool installed_ = false;
  double engine_weight_ = 1.0;
  bool download_seen_ = false;
  std::string icon_path_;

  ui::Label* title_label_ = nullptr;
  ui::Label* content_label_ = nullptr;
  ui::Label* app_label_ = nullptr;
  ui::Label* app_name_label_ = nullptr;
  ui::Button* cancel_btn_ = nullptr;
};

// The windowed run of an app's install: SdkWindow with `task`, run until it closes. The
// run result is the configuration's error code.
void RunSdkWindow(config::GlobalConfig& config, std::shared_ptr<impl::InstallImpl> task);

}  // namespace wrapper
