/*
 * Drives the compact install window for an app request. The constructor looks up the app's details
 * and icon and picks how the progress bar is split. Run shows the start card and either waits for
 * the install button or starts at once, and StartStep either hands an already complete product to
 * the store or starts the task thread. Task notices come through HandleNotice and the store's app
 * states through HandleAppState, which share one bar: the engine fills the first engine_weight_ of
 * it and the app's download fills the rest. CompletionStep marks the install, creates shortcuts
 * and, outside app install mode, ends the task.
 */
#include "wrapper/sdk_window.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/base/log.h"
#include "common/base/marks.h"
#include "common/base/product_settings.h"
#include "common/base/system_registration.h"
#include "common/net/curl_transfer.h"
#include "global_config/global_config.h"
#include "global_config/product_state.h"
#include "impl/reinstall.h"
#include "platform/paths.h"
#include "tool/app_detail.h"
#include "tool/client_update_request.h"
#include "wrapper/install_error_event.h"
#include "wrapper/ui_events.h"
#include "wrapper/run_driver.h"

namespace wrapper {
namespace {

constexpr std::string_view kAppletEngineStateName = "Zelcha小程序组件";
constexpr std::string_view kAppletEngine = "ZCApp";

// Types 2 and 3 switch the verb to kRunVerb and name the applet engine while an engine installs;
// an empty type matches neither.
bool RunsRatherThanInstalls(std::optional<int> app_type) { return app_type == 2 || app_type == 3; }

// Downloads the icon to `file`; a failed or empty result leaves nothing behind.
bool DownloadIcon(const std::string& url, const std::string& file) {
  // The host path is needed for the existence check and for removal; without one nothing is
  // downloaded.
  const auto host = platform::ToHostPath(file);
  if (!host) return false;
  const net::HttpResponse response = net::CurlDownloadFile(url, file);
  std::error_code ec;
  // Success needs an HTTP code of 399 or below, no transfer error, and the file present
  // afterwards; an error from exists counts as absent.
  const bool ok = response.http_code <= 399 && response.error_code == 0 && std::filesystem::exists(*host, ec);
  if (!ok) {
    LOG("app icon download fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
    std::filesystem::remove(*host, ec);
  }
  return ok;
}

}  // namespace

// Each empty seam gets the production piece. installed_ is read once here and never refreshed, so
// ProductComplete and the weight judge the product as it was when the window was made.
SdkWindow::SdkWindow(config::GlobalConfig& config, SdkWindowSeams seams)
    : InstallUI(config, std::move(seams.steps), seams.exit_once ? std::move(seams.exit_once) : ProcessExitTaskOnce()),
      is_product_installed_(seams.is_product_installed ? std::move(seams.is_product_installed)
                                                       : std::function<bool()>(config::IsProductInstalled)) {
  installed_ = is_product_installed_();
  LoadAppDetails(seams.fetch_app_detail ? seams.fetch_app_detail : tool::FetchAppDetail);
  // The verb and display name are set after LoadAppDetails because the details may replace
  // app_type and display_name.
  if (RunsRatherThanInstalls(config_.app_type)) SetVerb(std::string(kRunVerb));
  UpdateDisplayName();
  // Only a fresh install with install_priority 1 gives the engine 0.6 of the bar and leaves 0.4
  // for the app's download; otherwise the engine's progress fills all of it.
  engine_weight_ = !installed_ && config_.install_priority.value_or(0) == 1 ? 0.6 : 1.0;
}

SdkWindow::~SdkWindow() = default;

bool SdkWindow::ProductComplete() const {
  // The task was chosen for a repair: the product is installed but broken.
  return installed_ && dynamic_cast<impl::Reinstall*>(Task().get()) == nullptr;
}

bool SdkWindow::AutoStart() const { return ProductComplete() || config_.install_mode.value_or(0) == 1; }

void SdkWindow::LoadAppDetails(const std::function<fetcher::AppDetail(const std::string&)>& fetch) {
  const std::string app_id = config_.app_id.value_or("");
  // Empty ids and the SDK's own package ids skip the lookup, so display name, type and icon stay
  // as the configuration has them.
  if (app_id.empty() || app_id.starts_with(kSdkInstallPackagePrefix)) return;
  const fetcher::AppDetail detail = fetch(app_id);
  if (!detail.found) {
    LOG("no app detail for {}", app_id);
    return;
  }
  // Found details overwrite any display name and app type the configuration already held.
  config_.display_name = detail.app_name;
  config_.app_type = detail.game_type;
  // The app id comes from the command line: it may only name a file in the folder.
  const std::string file_name = app_id + ".png";
  // A single quote is refused too, because the path is later placed inside a quoted file='...'
  // image attribute.
  if (!tool::IsPlainFileName(file_name) || file_name.find('\'') != std::string::npos) {
    LOG("app id {} names no icon file", app_id);
    return;
  }
  const std::string file =
      base::ProductSettings::Get().TempFolder(base::kTempInstallResources) + "\\" + file_name;
  // icon_path_ is set only when a non-empty icon URL downloads successfully.
  if (!detail.icon.empty() && DownloadIcon(detail.icon, file)) icon_path_ = file;
}

void SdkWindow::InitWindow() {
  InitCommonControls();
  title_label_ = FindControl<ui::Label>("title_label");
  content_label_ = FindControl<ui::Label>("content_label");
  app_label_ = FindControl<ui::Label>("app_label");
  app_name_label_ = FindControl<ui::Label>("app_name_label");
  cancel_btn_ = FindControl<ui::Button>("cancel_btn");

  const bool for_app = config_.IsAppRequest();
  if (title_label_) title_label_->SetText(fmt::format("是否{}【{}】", Verb(), DisplayName()));
  if (content_label_) {
    content_label_->SetText(
        for_app ? fmt::format("电脑上运行【{}】需由{}提供移动应用引擎服务", DisplayName(), base::kStoreDisplayName)
                : fmt::format("{}提供移动应用引擎服务，支持在电脑上使用手机软件", DisplayName()));
  }
  if (app_name_label_) app_name_label_->SetText(DisplayName());
  // An unusable image is only logged.
  if (app_label_ && !icon_path_.empty() && !app_label_->SetBkImage(fmt::format("file='{}'", icon_path_))) {
    LOG("app icon {} not usable", icon_path_);
  }
  // The common set-up may have enabled the button before the verb was on it.
  if (install_btn_) SetInstallButtonEnabled(install_btn_->IsEnabled());
}

// The feedback configuration fetch is started before the window and finished both on the failure
// path and after the modal loop, so each start has its finish.
void SdkWindow::Run() {
  StartFeedbackConfigFetch();
  if (!Create(nullptr, DisplayName(), false)) {
    LOG("sdk window not created");
    ExitTask();
    FinishFeedbackConfigFetch();
    return;
  }
  CenterWindow();
  const bool auto_start = AutoStart();
  // The auto-start flag goes into the card state and becomes the legacy value of the start
  // impressions, and StartStep runs before the modal loop begins.
  SetCurrentCard(kCardStart, auto_start);
  ReportSdkStart(config_, true, auto_start);
  if (auto_start) StartStep();
  BringWindowToFront();
  ShowModal();
  FinishFeedbackConfigFetch();
}

// The enabled state picks the image set and text colour; the verb is written as the text on each
// call, so the button shows the run verb once SetVerb has changed it.
void SdkWindow::SetInstallButtonEnabled(bool enabled) {
  if (!install_btn_) return;
  if (enabled) {
    install_btn_->SetNormalImage("img/sdk_confirm_btn_normal.png");
    install_btn_->SetHotImage("img/sdk_confirm_btn_hover.png");
    install_btn_->SetPushedImage("img/sdk_confirm_btn_hover.png");
    install_btn_->SetTextColor(ui::Color(kButtonTextEnabled));
  } else {
    install_btn_->SetNormalImage("img/sdk_confirm_btn_disable.png");
    install_btn_->SetHotImage("img/sdk_confirm_btn_disable.png");
    install_btn_->SetPushedImage("img/sdk_confirm_btn_disable.png");
    install_btn_->SetTextColor(ui::Color(kButtonTextDisabled));
  }
  install_btn_->SetEnabled(enabled);
  install_btn_->SetText(Verb());
}

// The start click is reported even when started automatically, with AutoFlag as its legacy value,
// and the start card's impressions end before the installing card's begin.
void SdkWindow::StartStep() {
  ReportClick(config_, kCardStart, "install_btn", {}, AutoFlag());
  ReportSdkStart(config_, false, AutoFlag());

  SetCurrentCard(kCardInstalling, false);
  if (title_label_) title_label_->SetText(fmt::format("【{}】{}中", DisplayName(), Verb()));
  if (content_label_) content_label_->SetText(fmt::format("移动应用引擎服务由{}提供", base::kStoreDisplayName));
  if (install_start_card_) install_start_card_->SetVisible(false);
  if (installing_card_) installing_card_->SetVisible(true);
  ReportSdkInstalling(config_, true);

  // A complete product needs no task thread, so the store is handed over and launched directly; a
  // thread that fails to start is only logged, and the window stays on the installing card.
  if (ProductComplete()) {
    HandOverToStore();
    Steps().LaunchMarket();
  } else if (!StartTaskThread()) {
    LOG("install task not started");
  }
}

// The agreement handler sees each click first. Cancel and install disable their button before
// acting, so a repeated click cannot exit or start twice; close_btn closes without a report.
void SdkWindow::OnNotify(ui::NotifyMsg& msg) {
  if (msg.type != ui::kNotifyClick || !msg.sender) return;
  if (HandleAgreementClick(msg)) return;
  const std::string& name = msg.sender->GetName();
  if (name == "close_btn") {
    Close();
  } else if (name == "cancel_btn") {
    msg.sender->SetEnabled(false);
    ReportClick(config_, kCardStart, "cancel_btn");
    ExitTask();
  } else if (name == "install_btn") {
    msg.sender->SetEnabled(false);
    StartStep();
  }
}

// The feedback wake-up is never posted to this window: only the task's messages count.
void SdkWindow::HandleInstallMessage(ui::Message& message, bool& handled) { DispatchTaskMessage(message, handled); }

void SdkWindow::ShowFailure() {
  // The title must not go on saying the install is under way.
  if (title_label_) title_label_->SetText(fmt::format(fmt::runtime(kSdkFailureTitle), DisplayName(), Verb()));
  ShowFailureText(kSdkFailureText);
}

void SdkWindow::HandleNotice(impl::InstallNotice notice) {
  const std::string name(ComponentDisplayName(notice.component_type));
  switch (notice.code) {
    case impl::kStateDownloading: {
      // Example with engine_weight_ 0.6: a download notice at progress 50 shows 30 on the bar.
      const double p = notice.progress.value_or(0) * engine_weight_;
      ShowProgress(DownloadText(p, name), p);
      download_seen_ = true;
      break;
    }
    case impl::kStateInstallStart:
      // Closing stays blocked from install start until install end, completion, error or cancel.
      SetCloseBlocked(true);
      break;
    case impl::kStateInstalling: {
      std::optional<double> bar;
      // Once any download notice has been seen, install notices pass no bar value; before that,
      // their own progress is scaled like a download.
      if (!download_seen_) bar = notice.progress.value_or(0) * engine_weight_;
      ShowProgress(StageText(Verb(), name), bar);
      break;
    }
    case impl::kStateInstallEnd:
      SetCloseBlocked(false);
      break;
    case impl::kStateComplete:
      SetCloseBlocked(false);
      CompletionStep(true);
      break;
    case impl::kStateError:
    case impl::kStateCancel:
      SetCloseBlocked(false);
      ShowFailure();
      ReportInstallError(config_);
      break;
    default:
      break;
  }
}

void SdkWindow::CompletionStep(bool store_start) {
  // A failure to set the mark is logged, and the step goes on.
  if (!base::SetMark(kSdkMark)) LOG("mark {} not set", kSdkMark);
  if (store_start) {
    HandOverToStore();
    Steps().LaunchMarket();
  }
  // Shortcuts are created whether or not the store was started here.
  Steps().CreateShortcutsOnCompletion();
  // In app install mode the window stays and follows the store's app states.
  if (config_.install_priority.value_or(0) == 1) return;
  ReportSdkInstalling(config_, false);
  ExitTask();
}

void SdkWindow::HandleAppState(impl::AppInstallState state) {
  // States that AcceptAppState refuses are dropped before any display change.
  if (!AcceptAppState(state)) return;
  std::string name = DisplayName();
  if (state.is_installing_engine) {
    name = std::string(RunsRatherThanInstalls(state.app_type) ? kAppletEngineStateName : kEngineStateName);
  }
  const std::string& s = state.state;
  if (s == "app_downloading") {
    const auto fraction = ParseFraction(state.progress);
    // A progress that does not parse is logged and the state ignored, leaving close blocking as it
    // was.
    if (!fraction) {
      LOG("app progress {} is no number", state.progress);
      return;
    }
    SetCloseBlocked(true);
    // Example with engine_weight_ 0.6: a fraction of 0.5 gives (0.5 × 0.4 + 0.6) × 100 = 80, so
    // the app's part begins where the engine's ended; with weight 1.0 the bar stays at 100.
    const double p = (*fraction * (1 - engine_weight_) + engine_weight_) * 100;
    ShowProgress(DownloadText(p, name), p);
  } else if (s == "app_download_complete") {
    SetCloseBlocked(true);
    // An applet engine is ready once its download is: nothing more to wait for.
    const bool applet = state.engine_name == kAppletEngine;
    // App type 1 shows the virtualization start text instead of the stage text; only the applet
    // engine gets a bar value, 100.
    ShowProgress(config_.app_type == 1 ? std::string(kStartingVirtualizationText) : StageText(Verb(), name),
                 applet ? std::optional<double>(100) : std::nullopt);
    if (applet) CompletionStep(false);
  } else if (s == "app_install_start" || s == "app_installing") {
    SetCloseBlocked(true);
    ShowProgress(StageText(Verb(), name), 100);
  } else if (s == "app_install_complete") {
    // Ends the installing impressions and the task, the same end CompletionStep reaches outside
    // app install mode.
    ReportSdkInstalling(config_, false);
    ExitTask();
  } else if (s == "app_download_error" || s == "app_download_pause" || s == "app_download_removed" ||
             s == "vantrel_store_exit") {
    // Errors, pauses, removals and the store's exit all unblock closing and show the failure; any
    // other state is ignored.
    SetCloseBlocked(false);
    ShowFailure();
  }
}

void RunSdkWindow(config::GlobalConfig& config, std::shared_ptr<impl::InstallImpl> task) {
  RunDriverWithTask<SdkWindow>(config, std::move(task));
}

}  // namespace wrapper
