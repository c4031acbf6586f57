#pragma once
// The base of the windowed drivers (InstallWindow, SdkWindow): a kit window that is also
// an install driver. Notices and app states from the task and IPC threads are copied to
// the heap and posted to the window; everything that touches controls runs on the UI
// thread. Shared here: the common control look-up, the agreement option and the terms
// links, the close request with its quit confirmation, close blocking with its safety
// timer, the feedback group fetch and the window's ExitTask.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kits/ui/controls.h"
#include "kits/ui/message.h"
#include "kits/ui/window.h"
#include "wrapper/completion_steps.h"
#include "wrapper/install_wrapper.h"
#include "wrapper/message_boxes.h"

namespace wrapper {

// Messages posted to the window of a driver.
inline constexpr std::uint32_t kNoticeMessage = ui::kUserMessage + 16;         // payload InstallNotice
inline constexpr std::uint32_t kAppStateMessage = ui::kUserMessage + 17;       // payload AppInstallState
inline constexpr std::uint32_t kFeedbackReadyMessage = ui::kUserMessage + 18;  // no payload

// The close button's safety timer: closing comes back this long per component after it
// was blocked, even when the setups never report their end.
inline constexpr std::uint32_t kCloseTimerId = 101010;
inline constexpr std::uint32_t kCloseTimerPerComponentMs = 20000;

inline constexpr std::string_view kInstallVerb = "安装";
inline constexpr std::uint32_t kFailureTextColor = 0xFFFF0055;
// The install button's text on its enabled and disabled images.
inline constexpr std::uint32_t kButtonTextEnabled = 0xFFFFFFFF;
inline constexpr std::uint32_t kButtonTextDisabled = 0xFFA9A9A9;

// The stage texts shared by both windows.
// "{:.2f}% 正在下载{}，请稍候..."
std::string DownloadText(double percent, std::string_view name);
// "正在{}{}，请稍候..."
std::string StageText(std::string_view verb, std::string_view name);
inline constexpr std::string_view kStartingVirtualizationText = "正在启动虚拟化组件，请稍候...";
// The engine's name in the store's app states.
inline constexpr std::string_view kEngineStateName = "虚拟化组件";
// The component names of the stage texts by ComponentType; no type: 1.
std::string_view ComponentDisplayName(std::optional<int> component_type);
// An app state's progress: a fraction written as a finite decimal number; nullopt for
// anything else.
std::optional<double> ParseFraction(std::string_view text);

class InstallUI : public ui::Window, public InstallWrapper {
 public:
  ~InstallUI() override;

  // IInstallNotify: any thread; posts a heap copy to the window (dropped when the window
  // is gone).
  void Notify(impl::InstallNotice notice) override;
  void NotifyAppState(impl::AppInstallState state) override;

  // Hides the window, runs the process-wide stop-and-wait once, closes the window with
  // 1 and reports the page end. UI thread.
  void ExitTask() override;

  // The feedback group configuration has been fetched (fetch thread).
  virtual void OnFeedbackConfigReady() {}
  virtual void SetInstallButtonEnabled(bool enabled) { (void)enabled; }
  virtual void HandleInstallMessage(ui::Message& message, bool& handled) = 0;
  virtual void OnNotify(ui::NotifyMsg& msg) = 0;

  const std::string& CurrentCard() const { return current_card_; }
  FeedbackGroup GetFeedbackGroup() const;
  const std::string& DisplayName() const { return display_name_; }

 protected:
  // `steps`: the completion steps (store start, shortcuts); DefaultCompletionSteps(config)
  // when empty.
  InstallUI(config::GlobalConfig& config, std::shared_ptr<CompletionSteps> steps = nullptr,
            std::shared_ptr<std::once_flag> exit_once = ProcessExitTaskOnce());

  // Starts the thread that fetches the feedback group; it then calls
  // OnFeedbackConfigReady. Run starts it (the object is whole by then) and calls
  // FinishFeedbackConfigFetch before it returns, so the thread never outlives the
  // derived window; an override of OnFeedbackConfigReady that waits must also end its
  // wait once the window has closed.
  void StartFeedbackConfigFetch();
  void FinishFeedbackConfigFetch();

  // ui::Window hooks.
  void OnClose(int result, bool& handled) override;
  void Notify(ui::NotifyMsg& msg) override;
  std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override;

  // kNoticeMessage and kAppStateMessage to HandleNotice and HandleAppState; for the
  // windows' HandleInstallMessage.
  void DispatchTaskMessage(ui::Message& message, bool& handled);

  // The common set-up, first thing of each window's InitWindow.
  void InitCommonControls();
  // Agreement option and terms links; true when `msg` was one of them.
  bool HandleAgreementClick(const ui::NotifyMsg& msg);
  // The quit question; true only when the user confirms.
  bool ConfirmQuit();
  void SetCloseBlocked(bool blocked);
  // The installing card's label, and its bar when `bar` is given (a percent, rounded so
  // that a share such as 0.88 of 100 does not show as 87).
  void ShowProgress(const std::string& text, std::optional<double> bar = std::nullopt);
  // The label in the failure colour.
  void ShowFailureText(std::string_view text);
  bool CloseBlocked() const { return close_blocked_; }
  // Shows the window and brings it in front of the others.
  void BringWindowToFront();
  void SetCurrentCard(std::string_view card, bool auto_flag);
  bool AutoFlag() const { return auto_flag_; }

  // Recomputed from display_name; a window that changes the configuration's display name
  // (SDK window, app details) calls it again.
  void UpdateDisplayName();
  void SetVerb(std::string verb) { verb_ = std::move(verb); }
  const std::string& Verb() const { return verb_; }
  CompletionSteps& Steps() { return *steps_; }

  // Looked up by InitCommonControls; null when the layout lacks one.
  ui::Container* main_card_ = nullptr;
  ui::Button* install_btn_ = nullptr;
  ui::Button* close_btn_ = nullptr;
  ui::Container* install_start_card_ = nullptr;
  ui::Option* authorize_option_ = nullptr;
  ui::Button* agreement_label_ = nullptr;
  ui::Button* policy_label_ = nullptr;
  ui::Container* installing_card_ = nullptr;
  ui::Label* installing_precent_label_ = nullptr;
  ui::Progress* installing_progress_ = nullptr;

 private:
  std::shared_ptr<CompletionSteps> steps_;
  std::string display_name_;
  std::string verb_{kInstallVerb};
  std::string current_card_;
  bool auto_flag_ = false;
  bool close_blocked_ = false;
  bool close_timer_started_ = false;

  mutable std::mutex feedback_mutex_;  // guards feedback_group_
  FeedbackGroup feedback_group_;
  std::thread feedback_thread_;
  std::thread::id ui_thread_;  // the thread that made the driver and runs its window
};

}  // namespace wrapper
