#pragma once
// The base of the windowed drivers (InstallWindow, SdkWindow): a kit window that is also
// an install driver. Notices and app states from the task and IPC threads are copied to
// the heap and posted to the window; everything that touches controls runs on the UI
// thread. Shared here: the common control look-up, the agreement option and the terms
// links, the close request with its quit confirmation, close blocking with its safety
// timer, the feedback group fetch and the window's ExitTask.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/net/transfer_watch.h"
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
// was last blocked, even when the setups or the store never report their end.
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

// How long a closing window waits for a background fetch it has stopped; the stop ends
// the fetch's exchange within about a second.
inline constexpr std::chrono::milliseconds kFetchStopWait{3000};

// A window's fetch on a thread of its own. The work gets a stop flag that ends its
// exchanges; Finish sets it and waits for the work within a bound. The work touches only
// what it shares with its owner through shared_ptr (or what outlives the process), so a
// thread that overruns the bound can be let go without touching a freed window.
class BackgroundFetch {
 public:
  using Work = std::function<void(const net::StopFlag& stop)>;

  BackgroundFetch() = default;
  ~BackgroundFetch() { Finish(kFetchStopWait); }
  BackgroundFetch(const BackgroundFetch&) = delete;
  BackgroundFetch& operator=(const BackgroundFetch&) = delete;

  // False when a fetch was started before or the thread cannot be made.
  bool Start(Work work);
  // Asks the work to end; Finish waits for it.
  void Stop();
  // Stops the work and waits up to `bound` for it: true when it ended and was joined
  // (or never ran), false when it had to be let go.
  bool Finish(std::chrono::milliseconds bound);

 private:
  struct Shared {
    net::StopFlag stop{false};
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
  };
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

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

  virtual void SetInstallButtonEnabled(bool enabled) { (void)enabled; }
  virtual void HandleInstallMessage(ui::Message& message, bool& handled) = 0;
  virtual void OnNotify(ui::NotifyMsg& msg) = 0;

  const std::string& CurrentCard() const { return current_card_; }
  FeedbackGroup GetFeedbackGroup() const;
  const std::string& DisplayName() const { return display_name_; }
  // The failure text is showing: the run has nothing left to quit.
  bool Failed() const { return failed_; }
  // The app has been handed to the store, whose app states now count.
  bool HandedToStore() const { return handed_to_store_; }

 protected:
  // `steps`: the completion steps (store start, shortcuts); DefaultCompletionSteps(config)
  // when empty.
  InstallUI(config::GlobalConfig& config, std::shared_ptr<CompletionSteps> steps = nullptr,
            std::shared_ptr<std::once_flag> exit_once = ProcessExitTaskOnce());

  // Starts the thread that fetches the feedback group. Run starts it and finishes it
  // before it returns: a window that closes stops the fetch and waits for it within
  // kFetchStopWait, whatever the network does.
  void StartFeedbackConfigFetch();
  void StopFeedbackConfigFetch() { feedback_fetch_.Stop(); }
  void FinishFeedbackConfigFetch() { feedback_fetch_.Finish(kFetchStopWait); }
  // Once the group is fetched (at once when it is already), kFeedbackReadyMessage is
  // posted to `window`. For a window made after the fetch started.
  void PostFeedbackReadyTo(ui::WindowId window);

  // ui::Window hooks.
  void OnClose(int result, bool& handled) override;
  void Notify(ui::NotifyMsg& msg) override;
  std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override;

  // kNoticeMessage and kAppStateMessage to HandleNotice and HandleAppState; for the
  // windows' HandleInstallMessage.
  void DispatchTaskMessage(ui::Message& message, bool& handled);

  // From now on the store's states of the configured app act on the window.
  void HandOverToStore() { handed_to_store_ = true; }
  // True when `state` may act on the window: it is about the configured app and the app
  // has been handed to the store. Anything else is logged and ignored.
  bool AcceptAppState(const impl::AppInstallState& state) const;

  // The common set-up, first thing of each window's InitWindow.
  void InitCommonControls();
  // Agreement option and terms links; true when `msg` was one of them.
  bool HandleAgreementClick(const ui::NotifyMsg& msg);
  // The quit question; true only when the user confirms.
  bool ConfirmQuit();
  // Hides (true) or shows the close button; the window manager's close and Escape follow
  // it. Each block (re)arms the safety timer, so a peer that goes quiet never leaves the
  // window without a way out.
  void SetCloseBlocked(bool blocked);
  // The installing card's label, and its bar when `bar` is given (a percent, rounded so
  // that a share such as 0.88 of 100 does not show as 87). Progress ends a failure shown
  // before (the store may try again).
  void ShowProgress(const std::string& text, std::optional<double> bar = std::nullopt);
  // The label in the failure colour; closing then ends the run without the quit question.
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
  bool failed_ = false;
  bool handed_to_store_ = false;

  // Written by the fetch thread, read on the UI thread.
  struct FeedbackShare {
    std::mutex mutex;
    FeedbackGroup group;
    bool fetched = false;
    std::optional<ui::WindowId> ready_window;  // told once the group is fetched
  };
  std::shared_ptr<FeedbackShare> feedback_ = std::make_shared<FeedbackShare>();
  BackgroundFetch feedback_fetch_;
  std::thread::id ui_thread_;  // the thread that made the driver and runs its window
};

}  // namespace wrapper
