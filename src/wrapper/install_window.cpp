/*
 * Runs the main install window, a driver with start, custom, installing and complete cards. Run
 * calls Prepare, which starts the feedback fetch, builds the window and either finishes at once
 * for an installed product or shows the start card or starts installing. ShowModal then runs the
 * window until it closes. The task's notices drive progress, close blocking and failure. When an
 * app request has priority 1, completion hands the app to the store and a store-wait thread
 * watches for the store to exit, while the store's app states move the progress on. A carousel
 * thread downloads images into a temp folder shared through CarouselShare. StopThreads ends all
 * threads before Run returns or the window is destroyed.
 */
#include "wrapper/install_window.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/base/drive_checks.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/remove_tree.h"
#include "common/net/curl_transfer.h"
#include "common/net/win_http_helpers.h"
#include "global_config/global_config.h"
#include "global_config/installer_events.h"
#include "global_config/product_state.h"
#include "impl/reinstall.h"
#include "kits/ui/folder_picker.h"
#include "platform/paths.h"
#include "platform/signal_stack.h"
#include "platform/time_scale.h"
#include "task/error_codes.h"
#include "tool/store_launch.h"
#include "wrapper/install_error_event.h"
#include "wrapper/ui_events.h"
#include "wrapper/run_driver.h"

namespace wrapper {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kProductName = "MorluneZonmart";
constexpr std::string_view kAppTipsText = "安装{}，在电脑端使用{}";
constexpr std::string_view kAdviceTitle = "安装建议";
constexpr std::string_view kAdviceConfirm = "确定";
constexpr std::string_view kSlowDiskText =
    "该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}盘，以获得更流畅的体验";
constexpr std::string_view kUnsuitableDiskText =
    "该目录所在的{}盘是移动硬盘或者不是 NTFS 格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS 格式且为本地硬盘）";
constexpr std::string_view kInstallFolderName = "Vantrel";

constexpr std::string_view kBkgMain = "img/bkg_main.png";
constexpr std::string_view kBkgCustom = "img/bkg_custom_install.png";
constexpr std::string_view kCarouselEnabledDot = "img/carousel_enable_btn.png";
constexpr std::string_view kCarouselDisabledDot = "img/carousel_disable_btn.png";

// The store is looked for every 5 s, after a first pause of 5 s.
constexpr std::chrono::milliseconds kStoreExitPoll = 5000ms;


// The pushed look reuses the hover image.
void SetImages(ui::Button* button, std::string_view normal, std::string_view hot) {
  if (!button) return;
  button->SetNormalImage(normal);
  button->SetHotImage(hot);
  button->SetPushedImage(hot);
}

void SetVisible(ui::Control* control, bool visible) {
  if (control) control->SetVisible(visible);
}

// "D:\Games" + "Vantrel" -> "D:\Games\Vantrel"; "D:\" -> "D:\Vantrel".
std::string AppendFolder(std::string folder, std::string_view name) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  folder += name;
  return folder;
}

// A path with no host form counts as missing, as does any filesystem error.
bool IsExistingFolder(const std::string& windows_path) {
  const auto host = platform::ToHostPath(windows_path);
  std::error_code ec;
  return host && std::filesystem::is_directory(*host, ec);
}

}  // namespace

InstallWindow::InstallWindow(config::GlobalConfig& config, InstallWindowSeams seams)
    : InstallUI(config, seams.steps, seams.exit_once ? seams.exit_once : ProcessExitTaskOnce()),
      seams_(std::move(seams)) {
  // Each seam left empty gets the real behaviour; tests can replace any of them.
  if (!seams_.product_complete) {
    seams_.product_complete = [] { return config::IsProductInstalled() && !config::IsReinstallNeeded(); };
  }
  if (!seams_.store_running) seams_.store_running = tool::IsStoreRunning;
  if (!seams_.notice_downloader) {
    seams_.notice_downloader = [&config] {
      // Asks the store to install the app and notice the downloader. Its events go through the
      // installer event reporter.
      tool::StoreLaunch launch(config, base::IpcEndpoint::Process(),
                               [&config](const std::string& code, std::map<std::string, std::string> params) {
                                 config::ReportInstallerEvent(config, code, std::move(params));
                               });
      return launch.LaunchMarketEx(tool::InstallAndNoticeDownloaderUrl(config));
    };
  }
  // Entries start with no local file and not ready, so CarouselImage shows bundled images until
  // every download succeeds.
  for (const auto& entry : config_.carousel) carousel_->entries.push_back({entry.url, {}, false});
  if (!carousel_->entries.empty()) {
    const std::string app_id = config_.app_id.value_or("");
    // The folder is "<temp resources>\<channel>_<app id>": channel 0 when unset, and
    // kInstallFolderName when there is no app id.
    const std::string folder =
        fmt::format("{}\\{}_{}", base::ProductSettings::Get().TempFolder(base::kTempInstallResources),
                    config_.channel_id.value_or(0), app_id.empty() ? std::string(kInstallFolderName) : app_id);
    carousel_->done = false;
    // The work captures carousel_ by value and not `this`, so it may be let go after
    // kFetchStopWait.
    if (!carousel_fetch_.Start([share = carousel_, folder](const net::StopFlag& stop) {
          PrepareCarousel(*share, folder, stop);
        })) {
      // A thread that cannot start still counts as prepared, so nothing waits on a carousel that
      // will never come.
      carousel_->done = true;
    }
  }
  auto_start_ = config_.install_mode.value_or(0) == 1;
  // engine_weight_ is the share of the progress bar given to the engine's download before the
  // app's own progress takes the rest.
  engine_weight_ = config_.install_priority.value_or(0) != 0 ? kEngineWeightBeforeApp : kEngineWeightAlone;
}

InstallWindow::~InstallWindow() { StopThreads(); }

void InstallWindow::StopThreads() {
  // Every stop first, then the waits: they overlap instead of adding up.
  stop_waits_ = true;
  carousel_fetch_.Stop();
  StopFeedbackConfigFetch();
  if (store_wait_thread_.joinable()) store_wait_thread_.join();
  carousel_fetch_.Finish(kFetchStopWait);
  FinishFeedbackConfigFetch();
}

bool InstallWindow::CarouselPrepared() const {
  std::lock_guard lock(carousel_->mutex);
  return carousel_->done;
}

// Carousel preparation thread.
void InstallWindow::PrepareCarousel(CarouselShare& share, const std::string& folder, const net::StopFlag& stop) {
  std::vector<std::string> urls;
  {
    std::lock_guard lock(share.mutex);
    for (const auto& entry : share.entries) urls.push_back(entry.url);
  }
  const auto host = platform::ToHostPath(folder);
  if (host) {
    std::error_code ec;
    // Images left by an earlier run are cleared first, so a stale file never looks ready.
    if (std::filesystem::exists(*host, ec) && !base::RemoveTreeWithRetry(*host)) {
      LOG("carousel folder not removed: {}", folder);
    }
  }
  if (!base::EnsureWindowsFolder(folder)) LOG("carousel folder not made: {}", folder);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string path = fmt::format("{}\\carousel_{}.png", folder, i);
    const auto file = platform::ToHostPath(path);
    std::error_code ec;
    if (file) std::filesystem::remove(*file, ec);
    bool loaded = false;
    // After a stop, no download is tried and the entry is left not ready.
    if (!stop.load()) {
      net::DownloadOptions options;
      options.stop = &stop;
      // WinHttp is tried only when curl failed and no stop came in between.
      loaded = !net::IsFailed(net::CurlDownloadFile(urls[i], path, &stop)) ||
               (!stop.load() && !net::IsFailed(net::WinHttpDownloadFile(urls[i], path, nullptr, options)));
    }
    // The first download makes the file before it knows the answer: an error page left
    // behind is no image.
    if (!loaded && file) std::filesystem::remove(*file, ec);
    // An entry is ready only if a download succeeded and the file exists as a regular file.
    const bool ready = loaded && file && std::filesystem::is_regular_file(*file, ec);
    std::lock_guard lock(share.mutex);
    // local_file is recorded even for a failed entry. CarouselImage still ignores it unless every
    // entry is ready.
    share.entries[i].local_file = path;
    share.entries[i].ready = ready;
  }
  {
    std::lock_guard lock(share.mutex);
    share.done = true;
  }
  // A loop waiting for the images looks again.
  ui::WakeMessageLoop();
}

std::string InstallWindow::CarouselImage(int page) const {
  std::lock_guard lock(carousel_->mutex);
  const auto& entries = carousel_->entries;
  const bool all_ready =
      !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const auto& e) { return e.ready; });
  // This is all or nothing. With 3 entries and one failed download, every page uses the bundled
  // "img/carousel_<page>.png", so local and bundled images never mix.
  if (all_ready && page >= 0 && static_cast<std::size_t>(page) < entries.size()) return entries[page].local_file;
  return fmt::format("img/carousel_{}.png", page);
}

void InstallWindow::InitWindow() {
  // The common controls must be looked up first: the option and button code below reads them.
  InitCommonControls();
  display_card_ = FindControl<ui::Container>("display_card");
  main_display_card_ = FindControl<ui::Container>("main_display_card");
  installing_display_card_ = FindControl<ui::Container>("installing_display_card");
  main_logo_card_ = FindControl<ui::Container>("main_logo_card");
  app_logo_card_ = FindControl<ui::Container>("app_logo_card");
  custom_install_card_ = FindControl<ui::Container>("custom_install_card");
  browse_layout_ = FindControl<ui::Container>("browse_layout");
  browse_label_ = FindControl<ui::Label>("browse_label");
  title_tag_label_ = FindControl<ui::Label>("title_tag_label");
  main_logo_tag_label_ = FindControl<ui::Label>("main_logo_tag_label");
  app_install_name_label_ = FindControl<ui::Label>("app_install_name_label");
  app_install_tips_label_ = FindControl<ui::Label>("app_install_tips_label");
  mini_btn_ = FindControl<ui::Button>("mini_btn");
  expand_btn_ = FindControl<ui::Button>("expand_btn");
  complete_btn_ = FindControl<ui::Button>("complete_btn");
  install_path_edit_ = FindControl<ui::Edit>("install_path_edit");
  start_menu_option_ = FindControl<ui::Option>("start_menu_option");
  desktop_link_option_ = FindControl<ui::Option>("desktop_link_option");
  auto_start_option_ = FindControl<ui::Option>("auto_start_option");

  SetVisible(title_tag_label_, false);
  SetVisible(main_logo_tag_label_, false);
  // The hidden tag no longer pushes the button: its padding keeps it in place.
  if (mini_btn_) mini_btn_->SetPadding({498, 16, 0, 0});
  // A missing dot leaves a null slot, which ShowCarouselPage skips.
  for (int i = 0; i < kCarouselPages; ++i) {
    carousel_btns_[i] = FindControl<ui::Button>(fmt::format("carousel_{}_btn", i));
  }
  if (install_path_edit_) install_path_edit_->SetText(config_.install_directory);
  if (start_menu_option_) start_menu_option_->Selected(config_.create_start_menu_link.value() != 0, false);
  if (desktop_link_option_) desktop_link_option_->Selected(config_.create_desktop_link.value() != 0, false);
  if (auto_start_option_) auto_start_option_->Selected(config_.auto_start_market.value() != 0, false);
  // The fetched feedback group is announced only to a window that exists.
  PostFeedbackReadyTo(GetId());
}

bool InstallWindow::Prepare() {
  // The task was chosen for a repair: the location cannot change then.
  repair_ = dynamic_cast<impl::Reinstall*>(Task().get()) != nullptr;
  // Started before Create so that the fetch overlaps building the window.
  StartFeedbackConfigFetch();
  if (!Create(nullptr, DisplayName(), false)) {
    LOG("install window cannot be made");
    return false;
  }
  ResizeClient(kWindowWidth, kWindowHeight);
  CenterWindow();
  if (seams_.product_complete()) {
    LOG("vantrel already install");
    // CompletionStep ends in ExitTask, which posts the close. The loop runs until the window is
    // closed, for up to 5 s.
    CompletionStep();
    // The close of ExitTask goes through the loop.
    ui::RunMessageLoop([this] { return !IsOpen(); }, 5s);
    // False skips ShowModal; Run still stops the threads and runs the process-wide ExitTask.
    return false;
  }
  SetCurrentCard(kCardStart, auto_start_);
  ReportStartCard(config_, true, auto_start_);
  if (auto_start_) {
    StartInstall();
  } else {
    SetLogoCard(kCardStart);
    // The button starts disabled when the layout has no agreement option.
    SetInstallButtonEnabled(authorize_option_ && authorize_option_->IsSelected());
    SetVisible(install_start_card_, true);
    SetVisible(custom_install_card_, false);
  }
  BringWindowToFront();
  return true;
}

void InstallWindow::Run() {
  if (Prepare()) ShowModal();
  // The threads are stopped before the window is destroyed, because the store-wait thread uses
  // `this`.
  StopThreads();
  // A window that went without ExitTask still leaves no task behind (once per process).
  InstallWrapper::ExitTask();
}

void InstallWindow::SwitchCard(std::string_view from, std::string_view to, bool auto_flag) {
  // Returning here also leaves current_card_ unchanged.
  if (from == to) return;
  const auto to_installing = [&] {
    SetVisible(main_display_card_, false);
    SetVisible(install_start_card_, false);
    SetVisible(custom_install_card_, false);
    SetVisible(installing_display_card_, true);
    SetVisible(installing_card_, true);
    if (display_card_) display_card_->SetBkImage(CarouselImage(0));
    StartCarouselTimer();
  };
  if (from == kCardStart && to == kCardCustom) {
    // In a repair the location cannot change, so the browse row is hidden and the card is shorter.
    if (repair_) {
      SetVisible(browse_label_, false);
      SetVisible(browse_layout_, false);
      ResizeClient(kWindowWidth, kRepairCustomCardHeight);
    } else {
      ResizeClient(kWindowWidth, kCustomCardHeight);
    }
    if (main_card_) main_card_->SetBkImage(kBkgCustom);
    SetImages(expand_btn_, "img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png");
    SetVisible(custom_install_card_, true);
    ReportCustomCard(config_, true);
  } else if (from == kCardCustom && to == kCardStart) {
    ResizeClient(kWindowWidth, kWindowHeight);
    if (main_card_) main_card_->SetBkImage(kBkgMain);
    SetImages(expand_btn_, "img/expand_down_btn_normal.png", "img/expand_down_btn_hover.png");
    SetVisible(install_start_card_, true);
    SetVisible(custom_install_card_, false);
    ReportCustomCard(config_, false);
  } else if (from == kCardStart && to == kCardInstalling) {
    to_installing();
    ReportStartCard(config_, false, auto_flag);
    ReportInstallingCard(config_, true);
  } else if (from == kCardCustom && to == kCardInstalling) {
    ResizeClient(kWindowWidth, kWindowHeight);
    if (main_card_) main_card_->SetBkImage(kBkgMain);
    to_installing();
    ReportStartCard(config_, false, auto_flag);
    ReportCustomCard(config_, false);
    ReportInstallingCard(config_, true);
  } else if (from == kCardInstalling && to == kCardComplete) {
    if (installing_card_) KillTimer(installing_card_, kCarouselTimerId);
    ReportInstallingCard(config_, false);
    CompletionStep();
  }
  // Any pair not listed above only updates the current card.
  SetCurrentCard(to, false);
}

void InstallWindow::StartCarouselTimer() {
  if (!installing_card_) return;
  // Never below a frame's worth, so a scale of 0 cannot make the timer spin.
  const auto period = std::max(platform::Scaled(std::chrono::milliseconds(kCarouselPeriodMs)), 50ms);
  SetTimer(installing_card_, kCarouselTimerId, static_cast<std::uint32_t>(period.count()));
}

// The app logo is used only for an app request not from the SDK; `card` plays no part.
void InstallWindow::SetLogoCard(std::string_view card) {
  (void)card;
  if (config_.IsAppRequest() && !config_.IsSdkSource()) {
    SetVisible(main_logo_card_, false);
    SetVisible(app_logo_card_, true);
    if (app_install_name_label_) app_install_name_label_->SetText(DisplayName());
    if (app_install_tips_label_) {
      app_install_tips_label_->SetText(fmt::format(fmt::runtime(kAppTipsText), kProductName, DisplayName()));
    }
  } else {
    SetVisible(main_logo_card_, true);
    SetVisible(app_logo_card_, false);
  }
}

void InstallWindow::SetInstallButtonEnabled(bool enabled) {
  // Once the installing card shows, later agreement clicks cannot re-enable the button.
  if (CurrentCard() != kCardStart && CurrentCard() != kCardCustom) return;
  if (!install_btn_) return;
  const bool app = config_.IsAppRequest() && !config_.IsSdkSource();
  const std::string_view prefix = app ? "img/main_app_btn" : "img/main_btn";
  if (enabled) {
    SetImages(install_btn_, fmt::format("{}_normal.png", prefix), fmt::format("{}_hover.png", prefix));
    install_btn_->SetTextColor(ui::Color(kButtonTextEnabled));
  } else {
    const std::string disabled = fmt::format("{}_disable.png", prefix);
    SetImages(install_btn_, disabled, disabled);
    install_btn_->SetTextColor(ui::Color(kButtonTextDisabled));
  }
  // The disabled image is always set, for when the control is disabled without this method.
  install_btn_->SetDisabledImage(fmt::format("{}_disable.png", prefix));
  // Room for the app icon drawn in the image.
  if (app) install_btn_->SetTextPadding({25, 0, 0, 0});
  install_btn_->SetEnabled(enabled);
}

void InstallWindow::StartInstall() {
  // SwitchCard runs first, so SetInstallButtonEnabled ignores any later calls.
  SwitchCard(CurrentCard(), kCardInstalling, AutoFlag());
  // The choices are copied into the configuration before StartTaskThread, so the run starts with
  // the values shown on screen.
  if (install_path_edit_) config_.install_directory = install_path_edit_->GetText();
  const auto selected = [](ui::Option* option) { return option && option->IsSelected() ? 1 : 0; };
  config_.create_desktop_link = selected(desktop_link_option_);
  config_.create_start_menu_link = selected(start_menu_option_);
  config_.auto_start_market = selected(auto_start_option_);
  if (!StartTaskThread()) LOG("install task not started");
  ReportClick(config_, kCardStart, "install_btn",
              {{"setup_create_start_menu_link", std::string(SetupValue(*config_.create_start_menu_link != 0))},
               {"setup_create_desktop_link", std::string(SetupValue(*config_.create_desktop_link != 0))},
               {"setup_auto_start_market", std::string(SetupValue(*config_.auto_start_market != 0))}});
}

void InstallWindow::OnOptionClick(ui::Option& option) {
  // The click comes before the option toggles.
  const bool selected = !option.IsSelected();
  const int value = selected ? 1 : 0;
  if (&option == start_menu_option_) {
    config_.create_start_menu_link = value;
  } else if (&option == desktop_link_option_) {
    config_.create_desktop_link = value;
    config_.desktop_option_touched = true;
  } else {
    config_.auto_start_market = value;
  }
  ReportClick(config_, kCardCustom, option.GetName(), {{"setup", std::string(SetupValue(selected))}});
}

void InstallWindow::OnClickButtonBrowse() {
  ReportClick(config_, kCardCustom, "browse_btn");
  std::string start;
  // Each refused folder opens the picker again at that folder until the user cancels or a folder
  // is accepted.
  for (;;) {
    const auto chosen = ui::PickFolder(this, "", start);
    // The window may have closed under the picker (the install ended meanwhile).
    if (!chosen || chosen->empty() || !IsOpen()) return;
    std::string_view refusal;
    // A folder is refused if it neither exists nor can be made, or if it cannot be written.
    if (!IsExistingFolder(*chosen) && !base::EnsureWindowsFolder(*chosen)) {
      refusal = kFolderNotMadeText;
    } else if (const auto host = platform::ToHostPath(*chosen); !host || !base::IsFolderWritable(*host)) {
      refusal = kFolderReadOnlyText;
    }
    if (refusal.empty()) {
      TakeChosenFolder(*chosen);
      return;
    }
    LOG("chosen folder refused: {}", *chosen);
    const int answer = TinyMessageBox::Show(this, config_, kCardPathTip, CurrentCard(), kPathTipTitle, refusal,
                                            GetFeedbackGroup(), kChooseAgain, "取消");
    if (answer != kBoxConfirm || !IsOpen()) return;
    start = *chosen;
  }
}

void InstallWindow::TakeChosenFolder(const std::string& chosen) {
  const std::string candidate = AppendFolder(chosen, kInstallFolderName);
  // The caller passes only non-empty paths, and the first character is taken as the drive letter.
  // "d:\Games" gives letter 'D' and candidate "d:\Games\" plus kInstallFolderName.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(chosen[0])));
  const std::string letter_text(1, letter);
  // Only a local NTFS or ReFS drive replaces the path; otherwise the edit keeps its earlier value
  // and the advice box explains why.
  if (!base::IsUsbDrive(letter) && base::IsNtfsOrRefsDrive(letter)) {
    if (install_path_edit_) install_path_edit_->SetText(candidate);
    const char recommended = config_.recommended_drive;
    const auto& fast = config_.fast_drives;
    // A recommended drive of 0 means none. The slow-disk advice appears only for a drive that is
    // neither the recommended one nor in fast_drives.
    if (recommended != 0 && letter != recommended && std::find(fast.begin(), fast.end(), letter) == fast.end()) {
      TinyMessageBox::Show(this, config_, kCardSsdTip, CurrentCard(), kAdviceTitle,
                           fmt::format(fmt::runtime(kSlowDiskText), letter_text, std::string(1, recommended)),
                           GetFeedbackGroup(), kAdviceConfirm, "");
    }
    return;
  }
  TinyMessageBox::Show(this, config_, kCardRemovable, CurrentCard(), kAdviceTitle,
                       fmt::format(fmt::runtime(kUnsuitableDiskText), letter_text), GetFeedbackGroup(), kAdviceConfirm,
                       "");
}

void InstallWindow::ShowCarouselPage(int page) {
  if (ui::Button* dot = carousel_btns_[carousel_page_]) dot->SetNormalImage(kCarouselDisabledDot);
  // Any page is wrapped into range: kCarouselPages becomes 0 and -1 becomes kCarouselPages - 1.
  page = ((page % kCarouselPages) + kCarouselPages) % kCarouselPages;
  if (ui::Button* dot = carousel_btns_[page]) dot->SetNormalImage(kCarouselEnabledDot);
  if (display_card_) display_card_->SetBkImage(CarouselImage(page));
  carousel_page_ = page;
}

void InstallWindow::ShowDownloadProgress(double percent, std::string_view name) {
  ShowProgress(DownloadText(percent, name), percent);
}

void InstallWindow::ShowFailure() {
  // The close comes back on failure, and failed_ lets it close without the quit question.
  SetCloseBlocked(false);
  const int code = config_.error_code.load();
  const bool network = code == task::kErrorRequest || code == task::kErrorDownload || code == task::kErrorResponse;
  ShowFailureText(network ? kNetworkFailureText : kOtherFailureText);
  ReportInstallError(config_);
}

void InstallWindow::HandleNotice(impl::InstallNotice notice) {
  switch (notice.code) {
    case impl::kStateDownloading:
      // The engine's percent is scaled into the first part of the bar. With a weight w, 60 % of
      // the engine download shows as 60·w %.
      ShowDownloadProgress(notice.progress.value_or(0) * engine_weight_, ComponentDisplayName(notice.component_type));
      break;
    case impl::kStateInstallStart:
      SetCloseBlocked(true);
      break;
    case impl::kStateInstalling:
      // Installing the engine fills exactly the engine's share of the bar.
      ShowProgress(StageText(Verb(), ComponentDisplayName(notice.component_type)), engine_weight_ * 100);
      break;
    case impl::kStateInstallEnd:
      SetCloseBlocked(false);
      break;
    case impl::kStateComplete:
      SetCloseBlocked(false);
      // With priority 1 the store finishes the app, so the complete card waits for the store's app
      // states or its exit.
      if (config_.IsAppRequest() && config_.install_priority.value_or(0) == 1) {
        HandOverToStore();
        if (!seams_.notice_downloader()) LOG("downloader notice not delivered");
        // Started at most once. The thread uses `this`, and StopThreads joins it.
        if (!store_wait_thread_.joinable()) store_wait_thread_ = std::thread([this] {
          platform::UseSignalStack();
          WaitForStoreExit();
        });
      } else {
        SwitchCard(CurrentCard(), kCardComplete, false);
      }
      break;
    case impl::kStateError:
    case impl::kStateCancel:
      ShowFailure();
      break;
    default:
      break;
  }
}

// Store-exit wait thread.
void InstallWindow::WaitForStoreExit() {
  // A true result means the wait was stopped, so the thread ends without posting. The store is
  // checked only after at least two pauses.
  if (platform::ScaledSleepUntil(kStoreExitPoll, &stop_waits_)) return;
  do {
    if (platform::ScaledSleepUntil(kStoreExitPoll, &stop_waits_)) return;
  } while (seams_.store_running());
  // Posted by id: if the window is gone, the message is dropped.
  ui::PostMessage(GetId(), ui::Message(kStoreExitedMessage, 0, 0));
}

void InstallWindow::HandleAppState(impl::AppInstallState state) {
  if (!AcceptAppState(state)) return;
  const std::string name = state.is_installing_engine ? std::string(kEngineStateName) : DisplayName();
  const std::string& s = state.state;
  if (s == "app_downloading") {
    const auto fraction = ParseFraction(state.progress);
    if (!fraction) return;
    // The app's fraction fills the part after the engine. With w = 0.4 and fraction 0.5, (0.5·0.6
    // + 0.4)·100 = 70 %.
    ShowDownloadProgress((*fraction * (1 - engine_weight_) + engine_weight_) * 100, name);
  } else if (s == "app_download_complete") {
    // When app_type is 1, the next stage is starting the virtualization component rather than a
    // finished download.
    ShowProgress(config_.app_type.value_or(0) == 1 ? std::string(kStartingVirtualizationText)
                                                   : DownloadText(100.0, name));
  } else if (s == "app_install_start" || s == "app_installing") {
    ShowProgress(StageText(Verb(), name));
  } else if (s == "app_install_complete") {
    SwitchCard(CurrentCard(), kCardComplete, false);
  } else if (s == "app_download_error" || s == "app_install_error") {
    // The app is no longer with the store, so later reads of install_priority treat it as not
    // preferred.
    config_.install_priority = 0;
    SwitchCard(CurrentCard(), kCardComplete, false);
  } else if (s == "app_download_pause" || s == "app_download_removed" || s == "vantrel_store_exit") {
    // This goes through OnClose, which may still ask the quit question or refuse a blocked close.
    Close();
  }
}

void InstallWindow::CompletionStep() {
  // The auto flag is true here, so the completion card is reported as passed through without user
  // input.
  SetCurrentCard(kCardComplete, true);
  ReportCompleteCard(config_, true, true);
  Steps().CreateShortcutsOnCompletion();
  ReportClick(config_, kCardComplete, "complete_btn", {}, true);
  if (config_.pullup_type.value_or(0) != 0) Steps().LaunchMarket();
  // ExitTask closes the window, which ends ShowModal in Run.
  ExitTask();
}

void InstallWindow::HandleInstallMessage(ui::Message& message, bool& handled) {
  DispatchTaskMessage(message, handled);
  if (handled) return;
  if (message.id == kFeedbackReadyMessage) {
    // Nothing is refreshed here; GetFeedbackGroup reads the latest group whenever a box opens.
    handled = true;
  } else if (message.id == kStoreExitedMessage) {
    config_.install_priority = 0;
    // A store that exited counts as done: the window moves on to completion without the app's own
    // states.
    SwitchCard(CurrentCard(), kCardComplete, false);
    handled = true;
  }
}

void InstallWindow::OnNotify(ui::NotifyMsg& msg) {
  if (msg.type == ui::kNotifyTimer) {
    // Each carousel tick moves to the next page, wrapping at the end.
    if (msg.sender == installing_card_ && msg.wparam == kCarouselTimerId) ShowCarouselPage(carousel_page_ + 1);
    return;
  }
  if (msg.type != ui::kNotifyClick || !msg.sender) return;
  if (HandleAgreementClick(msg)) return;
  const std::string& name = msg.sender->GetName();
  if (name == "close_btn") {
    Close();
  } else if (name == "mini_btn") {
    ReportClick(config_, CurrentCard(), "mini_btn");
    Minimize();
  } else if (name == "install_btn") {
    // The button is disabled before StartInstall, so a second click cannot start the task twice.
    msg.sender->SetEnabled(false);
    StartInstall();
  } else if (name == "expand_btn" || name == "expand_label") {
    ReportClick(config_, kCardStart, "expand_btn");
    // The expand button toggles between the start and custom cards; from the installing card it
    // goes back to start.
    SwitchCard(CurrentCard(), CurrentCard() == kCardStart ? kCardCustom : kCardStart, false);
  } else if (name == "browse_btn") {
    OnClickButtonBrowse();
  } else if (name == "start_menu_option" || name == "desktop_link_option" || name == "auto_start_option") {
    if (auto* option = dynamic_cast<ui::Option*>(msg.sender)) OnOptionClick(*option);
  } else if (name == "feedback_icon" || name == "feedback_label") {
    FeedbackTipBox::Show(this, config_, CurrentCard(), GetFeedbackGroup());
    ReportClick(config_, kCardInstalling, name);
  } else {
    for (int i = 0; i < kCarouselPages; ++i) {
      // A click on a carousel dot shows that dot's page.
      if (msg.sender == carousel_btns_[i]) ShowCarouselPage(i);
    }
  }
}

void RunInstallWindow(config::GlobalConfig& config, std::shared_ptr<impl::InstallImpl> task) {
  RunDriverWithTask<InstallWindow>(config, std::move(task));
}

}  // namespace wrapper
