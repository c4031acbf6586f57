#pragma once
// The full installer window: the product view with the agreement, the custom install card
// (location and three options), the installing card with its progress and image carousel,
// and the completion step that starts the store and closes. It also follows the app
// download the store performs right after the engine (app install mode).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wrapper/install_ui.h"

namespace wrapper {

inline constexpr std::string_view kInstallWindowClass = "vantrel_install";
inline constexpr std::string_view kInstallWindowSkin = "vantre_install_ui.xml";

inline constexpr int kWindowWidth = 664;
inline constexpr int kWindowHeight = 480;
inline constexpr int kCustomCardHeight = 580;
inline constexpr int kRepairCustomCardHeight = 528;

inline constexpr std::uint32_t kCarouselTimerId = 1;
inline constexpr std::uint32_t kCarouselPeriodMs = 5000;
inline constexpr int kCarouselPages = 4;

// The store of the app install mode has ended (posted by the store-exit wait).
inline constexpr std::uint32_t kStoreExitedMessage = ui::kUserMessage + 32;

// Shares of the progress bar: the engine alone, or the engine before an app download.
inline constexpr double kEngineWeightAlone = 1.0;
inline constexpr double kEngineWeightBeforeApp = 0.18;

// A chosen install folder refused before it is taken.
inline constexpr std::string_view kPathTipTitle = "选择安装位置";
inline constexpr std::string_view kFolderNotMadeText = "无法在该位置创建文件夹，请重新选择安装位置";
inline constexpr std::string_view kFolderReadOnlyText = "该目录为只读或没有写入权限，请重新选择安装位置";
inline constexpr std::string_view kChooseAgain = "重新选择";

inline constexpr std::string_view kNetworkFailureText = "网络下载失败，请检查网络后重新安装";
inline constexpr std::string_view kOtherFailureText = "安装失败，请重试";

// What the window asks of the machine besides the kit; tests replace single parts.
struct InstallWindowSeams {
  // The completion steps; DefaultCompletionSteps(config) when empty.
  std::shared_ptr<CompletionSteps> steps;
  // The product is installed and needs no repair; IsProductInstalled and not
  // IsReinstallNeeded when empty.
  std::function<bool()> product_complete;
  // Starts the store with the downloader-notice URL (app install mode); true when it was
  // delivered.
  std::function<bool()> notice_downloader;
  // A store process runs.
  std::function<bool()> store_running;
  std::shared_ptr<std::once_flag> exit_once;
};

class InstallWindow : public InstallUI {
 public:
  explicit InstallWindow(config::GlobalConfig& config, InstallWindowSeams seams = {});
  ~InstallWindow() override;

  std::string GetWindowClassName() const override { return std::string(kInstallWindowClass); }
  std::string GetSkinFile() const override { return std::string(kInstallWindowSkin); }

  // Prepare, then the modal loop until the window closes; the task is over afterwards.
  void Run() override;
  // Run's steps before the loop: makes the window and shows the start card (or starts the
  // install), in front of the others. False when there is nothing to show: the window
  // cannot be made, or the product was complete and the completion step has run. UI
  // thread.
  bool Prepare();

  void HandleNotice(impl::InstallNotice notice) override;
  void HandleAppState(impl::AppInstallState state) override;
  void SetInstallButtonEnabled(bool enabled) override;
  void HandleInstallMessage(ui::Message& message, bool& handled) override;
  void OnNotify(ui::NotifyMsg& msg) override;

  double EngineWeight() const { return engine_weight_; }
  bool AutoStart() const { return auto_start_; }
  int CarouselPage() const { return carousel_page_; }
  // The carousel images are downloaded (or failed); tests wait for it.
  bool CarouselPrepared() const;

 protected:
  void InitWindow() override;

 private:
  struct CarouselEntry {
    std::string url;
    std::string local_file;  // Windows path
    bool ready = false;
  };
  // Written by the preparation thread, read on the UI thread.
  struct CarouselShare {
    std::mutex mutex;
    std::vector<CarouselEntry> entries;
    bool done = true;
  };

  void SwitchCard(std::string_view from, std::string_view to, bool auto_flag);
  void SetLogoCard(std::string_view card);
  void StartInstall();
  void OnOptionClick(ui::Option& option);
  void OnClickButtonBrowse();
  // Takes a chosen folder that can be written: the install folder below it, or the advice
  // of an unsuitable drive.
  void TakeChosenFolder(const std::string& chosen);
  void ShowCarouselPage(int page);
  // The carousel image of `page`: the downloaded one when every entry is ready, else the
  // skin's.
  std::string CarouselImage(int page) const;
  void StartCarouselTimer();
  void CompletionStep();
  void ShowFailure();
  void ShowDownloadProgress(double percent, std::string_view name);

  // Downloads the images into `folder` (preparation thread).
  static void PrepareCarousel(CarouselShare& share, const std::string& folder, const net::StopFlag& stop);
  void WaitForStoreExit();
  // Ends the helper threads (store-exit wait, carousel preparation, feedback fetch)
  // within their bounds.
  void StopThreads();

  InstallWindowSeams seams_;
  double engine_weight_ = kEngineWeightAlone;
  bool auto_start_ = false;
  bool repair_ = false;
  int carousel_page_ = 0;

  std::shared_ptr<CarouselShare> carousel_ = std::make_shared<CarouselShare>();
  BackgroundFetch carousel_fetch_;

  std::atomic<bool> stop_waits_{false};
  std::thread store_wait_thread_;

  // Looked up by InitWindow; null when the layout lacks one.
  ui::Container* display_card_ = nullptr;
  ui::Container* main_display_card_ = nullptr;
  ui::Container* installing_display_card_ = nullptr;
  ui::Container* main_logo_card_ = nullptr;
  ui::Container* app_logo_card_ = nullptr;
  ui::Container* custom_install_card_ = nullptr;
  ui::Container* browse_layout_ = nullptr;
  ui::Label* browse_label_ = nullptr;
  ui::Label* title_tag_label_ = nullptr;
  ui::Label* main_logo_tag_label_ = nullptr;
  ui::Label* app_install_name_label_ = nullptr;
  ui::Label* app_install_tips_label_ = nullptr;
  ui::Button* mini_btn_ = nullptr;
  ui::Button* expand_btn_ = nullptr;
  ui::Button* complete_btn_ = nullptr;
  ui::Edit* install_path_edit_ = nullptr;
  ui::Option* start_menu_option_ = nullptr;
  ui::Option* desktop_link_option_ = nullptr;
  ui::Option* auto_start_option_ = nullptr;
  ui::Button* carousel_btns_[kCarouselPages] = {};
};

// The window run of the process: InstallWindow with `task`, until the window closes. The
// run result is the configuration's error code.
void RunInstallWindow(config::GlobalConfig& config, std::shared_ptr<impl::InstallImpl> task);

}  // namespace wrapper
