/*
 * Holds the shared machinery of the windowed drivers. Task notices arrive on any thread and are
 * copied into posted messages; DispatchTaskMessage unpacks them on the UI thread and passes them
 * to the windows' HandleNotice and HandleAppState. BackgroundFetch runs the feedback group fetch
 * on its own thread, which shares only a FeedbackShare with the window. The fetch and
 * PostFeedbackReadyTo meet under that share's mutex, so a window registered before or after the
 * fetch ends still gets kFeedbackReadyMessage. Closing is gated by close_blocked_, failed_ and
 * ConfirmQuit. A blocked close button comes back when its scaled safety timer fires.
 */
#include "wrapper/install_ui.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "common/base/log.h"
#include "common/base/system_registration.h"
#include "global_config/global_config.h"
#include "global_config/product_state.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/signal_stack.h"
#include "platform/time_scale.h"
#include "wrapper/ui_events.h"

namespace wrapper {

namespace {

// A stop that reached the driver on another thread, carried to the UI thread.
constexpr std::uint32_t kExitTaskMessage = ui::kUserMessage + 19;

// Index 0 is the fallback for any type outside the table.
constexpr std::array<std::string_view, 7> kComponentNames = {
    "Other", "Zonmart组件", "虚拟化组件", "Android子系统", "Zelcha小程序组件", "云游戏组件", "Tiko小程序组件",
};

}  // namespace

std::string DownloadText(double percent, std::string_view name) {
  return fmt::format("{:.2f}% 正在下载{}，请稍候...", percent, name);
}

std::string StageText(std::string_view verb, std::string_view name) {
  return fmt::format("正在{}{}，请稍候...", verb, name);
}

std::string_view ComponentDisplayName(std::optional<int> component_type) {
  // No type counts as 1. A negative type or one of 7 or more gives kComponentNames[0].
  const int type = component_type.value_or(1);
  if (type < 0 || static_cast<std::size_t>(type) >= kComponentNames.size()) return kComponentNames[0];
  return kComponentNames[static_cast<std::size_t>(type)];
}

std::optional<double> ParseFraction(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // from_chars neither skips leading spaces nor accepts a leading '+'. "0.88" gives 0.88, while
  // "0.88%" stops at '%' so that ptr != end, and "inf" or "nan" parse but fail isfinite.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

InstallUI::InstallUI(config::GlobalConfig& config, std::shared_ptr<CompletionSteps> steps,
                     std::shared_ptr<std::once_flag> exit_once)
    : InstallWrapper(config, std::move(exit_once)),
      steps_(steps ? std::move(steps) : DefaultCompletionSteps(config)),
      ui_thread_(std::this_thread::get_id()) {
  // The default group answers GetFeedbackGroup until the fetch replaces it.
  feedback_->group = fetcher::DefaultTikoGroupCfg();
  UpdateDisplayName();
}

InstallUI::~InstallUI() { FinishFeedbackConfigFetch(); }

bool BackgroundFetch::Start(Work work) {
  // Only one fetch per object: a second Start is refused even after the first one ended.
  if (shared_) return false;
  auto shared = std::make_shared<Shared>();
  try {
    // The thread holds its own copy of the shared_ptr, so Shared stays alive if the thread is
    // detached and this object is destroyed.
    thread_ = std::thread([shared, work = std::move(work)] {
      platform::UseSignalStack();
      work(shared->stop);
      std::lock_guard lock(shared->mutex);
      shared->ended = true;
      shared->ended_cv.notify_all();
    });
  } catch (const std::system_error& e) {
    LOG("fetch thread not started: {}", e.what());
    return false;
  }
  // shared_ is set only once the thread exists, so Stop and Finish see no state after a failed
  // start.
  shared_ = std::move(shared);
  return true;
}

void BackgroundFetch::Stop() {
  if (shared_) shared_->stop = true;
}

bool BackgroundFetch::Finish(std::chrono::milliseconds bound) {
  // Also true on a second call, since the earlier join or detach left thread_ unjoinable.
  if (!thread_.joinable()) return true;
  Stop();
  bool ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    // The predicate covers work that ended before the wait began and spurious wake-ups. ended is
    // written under the same mutex.
    ended = shared_->ended_cv.wait_for(lock, bound, [&] { return shared_->ended; });
  }
  if (ended) {
    thread_.join();
    return true;
  }
  // It holds nothing of the window: letting it go cannot touch freed memory.
  LOG("fetch thread still running {} ms after its stop, let go", bound.count());
  thread_.detach();
  return false;
}

void InstallUI::UpdateDisplayName() { display_name_ = DisplayNameOrStore(config_); }

FeedbackGroup InstallUI::GetFeedbackGroup() const {
  std::lock_guard lock(feedback_->mutex);
  return feedback_->group;
}

void InstallUI::StartFeedbackConfigFetch() {
  // The work captures feedback_ by value and never `this`, which is what lets BackgroundFetch
  // detach it safely.
  feedback_fetch_.Start([share = feedback_](const net::StopFlag& stop) {
    FeedbackGroup group = fetcher::FetchTikoGroupCfg("", &stop);
    std::optional<ui::WindowId> window;
    {
      // fetched and ready_window are read and written under one lock, paired with
      // PostFeedbackReadyTo. Either this thread sees the window or the registration sees fetched,
      // so the message is never lost. It may, however, be posted twice.
      std::lock_guard lock(share->mutex);
      share->group = std::move(group);
      share->fetched = true;
      window = share->ready_window;
    }
    // By id: the window may be gone, and the message is then dropped.
    if (window) ui::PostMessage(*window, ui::Message(kFeedbackReadyMessage, 0, 0));
  });
}

void InstallUI::PostFeedbackReadyTo(ui::WindowId window) {
  bool fetched = false;
  {
    std::lock_guard lock(feedback_->mutex);
    feedback_->ready_window = window;
    fetched = feedback_->fetched;
  }
  // Posted outside the lock, once the state has been recorded.
  if (fetched) ui::PostMessage(window, ui::Message(kFeedbackReadyMessage, 0, 0));
}

void InstallUI::Notify(impl::InstallNotice notice) {
  // Dropped (and freed) when the window is gone.
  PostMessage(ui::Message::With(kNoticeMessage, std::make_unique<impl::InstallNotice>(notice)));
}

void InstallUI::NotifyAppState(impl::AppInstallState state) {
  PostMessage(ui::Message::With(kAppStateMessage, std::make_unique<impl::AppInstallState>(std::move(state))));
}

void InstallUI::DispatchTaskMessage(ui::Message& message, bool& handled) {
  // Such messages are marked handled even when the payload is missing, so they never fall through
  // to the windows' own handling.
  if (message.id == kNoticeMessage) {
    if (auto* notice = message.Payload<impl::InstallNotice>()) HandleNotice(*notice);
    handled = true;
  } else if (message.id == kAppStateMessage) {
    if (auto* state = message.Payload<impl::AppInstallState>()) HandleAppState(*state);
    handled = true;
  }
}

void InstallUI::ExitTask() {
  // Only the UI thread may hide or close the window, so other threads post kExitTaskMessage and
  // HandleCustomMessage calls ExitTask again on the UI thread.
  if (std::this_thread::get_id() != ui_thread_) {
    // A stop from a peer arrives on an IPC thread; the window belongs to the UI thread.
    // With no window to carry it, the stop itself still happens here.
    if (!PostMessage(kExitTaskMessage)) InstallWrapper::ExitTask();
    return;
  }
  ShowWindow(false);
  InstallWrapper::ExitTask();
  // The run is over: a close blocked during the setups must not keep a hidden window.
  close_blocked_ = false;
  // Closing with 1 sends the window through OnClose. Because close_blocked_ was cleared above, it
  // is not held back there.
  Close(1);
  ReportPageEnd(config_, current_card_, auto_flag_);
}

bool InstallUI::AcceptAppState(const impl::AppInstallState& state) const {
  // An unconfigured app id compares against an empty string, so only states with an empty app_id
  // could pass.
  if (state.app_id != config_.app_id.value_or("")) {
    LOG("app state {} of {} ignored: not the configured app", state.state, state.app_id);
    return false;
  }
  if (!handed_to_store_) {
    LOG("app state {} of {} ignored: the app is not with the store yet", state.state, state.app_id);
    return false;
  }
  return true;
}

void InstallUI::SetCurrentCard(std::string_view card, bool auto_flag) {
  current_card_ = std::string(card);
  auto_flag_ = auto_flag;
}

void InstallUI::InitCommonControls() {
  main_card_ = FindControl<ui::Container>("main_card");
  install_btn_ = FindControl<ui::Button>("install_btn");
  close_btn_ = FindControl<ui::Button>("close_btn");
  install_start_card_ = FindControl<ui::Container>("install_start_card");
  authorize_option_ = FindControl<ui::Option>("authorize_option");
  agreement_label_ = FindControl<ui::Button>("agreement_label");
  policy_label_ = FindControl<ui::Button>("policy_label");
  installing_card_ = FindControl<ui::Container>("installing_card");
  installing_precent_label_ = FindControl<ui::Label>("installing_precent_label");
  installing_progress_ = FindControl<ui::Progress>("installing_progress");

  // Any non-zero auto_authorize ticks the option without a notify. The config flag and the install
  // button are updated by hand, since no click will arrive to do it.
  if (config_.auto_authorize.value_or(0) != 0) {
    if (authorize_option_) authorize_option_->Selected(true, false);
    // The option shows the agreement as given; the events must say so too.
    config_.agreement_accepted = true;
    SetInstallButtonEnabled(true);
  }
  if (config::IsReinstallNeeded()) {
    // A reinstall opens the installing card at half progress, with no component name in the text.
    if (installing_precent_label_) installing_precent_label_->SetText(DownloadText(50.0, ""));
    if (installing_progress_) installing_progress_->SetValue(50);
  }
}

bool InstallUI::HandleAgreementClick(const ui::NotifyMsg& msg) {
  if (msg.type != ui::kNotifyClick || !msg.sender) return false;
  const std::string& name = msg.sender->GetName();
  if (name == "authorize_option") {
    // The click arrives before the option toggles.
    const bool accepted = authorize_option_ ? !authorize_option_->IsSelected() : !config_.agreement_accepted;
    config_.agreement_accepted = accepted;
    SetInstallButtonEnabled(accepted);
    ReportClick(config_, kCardStart, "authorize_option", {{"setup", std::string(SetupValue(accepted))}});
    return true;
  }
  if (name == "agreement_label" || name == "policy_label") {
    ReportClick(config_, kCardStart, "terms_label");
    const std::string page = platform::Setting(name == "agreement_label" ? platform::SettingId::AgreementUrl
                                                                         : platform::SettingId::PrivacyUrl);
    platform::LaunchProgram(page, "", false, {}, platform::kShowNormal);
    return true;
  }
  return false;
}

bool InstallUI::ConfirmQuit() {
  // A non-zero install_priority names the configured app (empty when unset); otherwise the store's
  // display name is used.
  const std::string name = config_.install_priority.value_or(0) != 0 ? config_.display_name.value_or("")
                                                                      : std::string(base::kStoreDisplayName);
  const int result = TinyMessageBox::Show(this, config_, kCardQuit, current_card_, "退出安装",
                                          fmt::format("确定要退出安装{}程序吗？", name), GetFeedbackGroup(), "退出",
                                          "取消");
  return result == kBoxConfirm;
}

void InstallUI::SetCloseBlocked(bool blocked) {
  if (close_btn_) {
    close_btn_->SetVisible(!blocked);
    close_btn_->SetEnabled(!blocked);
  }
  // close_blocked_ is recorded even without a close button, and OnClose honours it either way.
  close_blocked_ = blocked;
  if (!close_btn_) return;
  if (!blocked) {
    KillTimer(close_btn_, kCloseTimerId);
    return;
  }
  const auto task = Task();
  // The timer scales with the component count, with at least 1. For example, 3 components give 3 ×
  // kCloseTimerPerComponentMs = 60000 ms before time scaling, and 0 components or no task give
  // 20000 ms.
  const std::size_t components = task ? std::max<std::size_t>(task->ComponentCount(), 1) : 1;
  const auto period = platform::Scaled(std::chrono::milliseconds(kCloseTimerPerComponentMs * components));
  // A scale of 0 must not make the timer fire continuously.
  const auto period_ms = std::max<std::int64_t>(period.count(), 10);
  // Setting it again restarts it: the safety time counts from the latest block.
  SetTimer(close_btn_, kCloseTimerId, static_cast<std::uint32_t>(std::min<std::int64_t>(period_ms, UINT32_MAX)));
}

void InstallUI::ShowProgress(const std::string& text, std::optional<double> bar) {
  failed_ = false;
  if (installing_precent_label_) installing_precent_label_->SetText(text);
  // lround rounds to nearest, so a computed 87.9999 shows as 88 rather than being truncated to 87.
  if (bar && installing_progress_) installing_progress_->SetValue(static_cast<int>(std::lround(*bar)));
}

void InstallUI::ShowFailureText(std::string_view text) {
  failed_ = true;
  if (!installing_precent_label_) return;
  installing_precent_label_->SetText(std::string(text));
  installing_precent_label_->SetTextColor(ui::Color(kFailureTextColor));
}

void InstallUI::BringWindowToFront() {
  ShowWindow(true);
  BringToFront();
}

// Handled means the close is refused. Returning without setting it lets the window close.
void InstallUI::OnClose(int result, bool& handled) {
  (void)result;
  if (close_blocked_) {
    handled = true;
    return;
  }
  // A finished run closes with no report or question.
  if (Done()) return;
  ReportClick(config_, current_card_, "close_btn");
  // After a failure there is no install left to quit: asking would say otherwise.
  if (failed_ || ConfirmQuit()) {
    // ExitTask closes the window itself with 1, hiding it first.
    ExitTask();
  } else {
    handled = true;
  }
}

void InstallUI::Notify(ui::NotifyMsg& msg) {
  OnNotify(msg);
  // Only the close button's own safety timer restores the button here; every other notify has
  // already gone to the window's OnNotify.
  if (msg.type == ui::kNotifyTimer && close_btn_ && msg.sender == close_btn_ && msg.wparam == kCloseTimerId) {
    LOG("close button back after the safety time");
    close_btn_->SetVisible(true);
    close_btn_->SetEnabled(true);
    close_blocked_ = false;
    KillTimer(close_btn_, kCloseTimerId);
  }
}

std::intptr_t InstallUI::HandleCustomMessage(ui::Message& message, bool& handled) {
  // A stop handed over from another thread, now running on the UI thread.
  if (message.id == kExitTaskMessage) {
    handled = true;
    ExitTask();
    return 0;
  }
  HandleInstallMessage(message, handled);
  return 0;
}

}  // namespace wrapper
