#pragma once
// The install task: the base of Install and Reinstall. It keeps the task state, the user
// control (pause, resume, stop) and reports each state change to the driver, the peers
// and analytics.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "impl/install_notice.h"
#include "impl/install_notify.h"
#include "task/component.h"
#include "task/task_seams.h"

namespace config {
class GlobalConfig;
}

namespace impl {

// User control values.
inline constexpr int kControlRun = 0;
inline constexpr int kControlPaused = 1;
inline constexpr int kControlStopped = 2;

class InstallImpl {
 public:
  virtual ~InstallImpl();
  InstallImpl(const InstallImpl&) = delete;
  InstallImpl& operator=(const InstallImpl&) = delete;

  // The whole job; 0 on success, else the error code.
  virtual int Run() = 0;
  // User control, from any thread.
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  // The driver that receives the notices; set before Run.
  void SetNotifyTarget(std::weak_ptr<IInstallNotify> target);

  int State() const { return state_.load(); }
  int Control() const;
  std::size_t ComponentCount() const;
  std::vector<task::Component> Components() const;
  const std::string& UnzipToolPath() const { return unzip_tool_path_; }

  // Waits up to `timeout` for a terminal state (8, 100, 101). True when reached.
  bool WaitForTerminalState(std::chrono::milliseconds timeout);

 protected:
  InstallImpl(config::GlobalConfig& config, task::TaskSeams seams);

  using Caller = std::source_location;

  void NotifyStart(Caller caller = Caller::current());
  void NotifyInstallStart(Caller caller = Caller::current());
  void NotifyInstalling(std::size_t index, task::ComponentType type, Caller caller = Caller::current());
  void NotifyInstallEnd(Caller caller = Caller::current());
  void NotifyComplete(Caller caller = Caller::current());
  void NotifyError(Caller caller = Caller::current());
  void NotifyCancel(Caller caller = Caller::current());
  int BadExit(std::string_view message);

  // The task is the repair of an installed product (its keys are kept on failure).
  virtual bool IsReinstall() const { return false; }

  void SetState(int state) { state_.store(state); }
  bool TrySetState(int expected, int state) { return state_.compare_exchange_strong(expected, state); }
  void SendNotice(const InstallNotice& notice);
  // The install-state message for peers, with the task's identity fields.
  void SendState(std::string_view state, float progress = 0, std::string completed = {},
                 std::string total = {});
  // "installer_download_complete" or "installer_install_complete" with "error_code".
  void ReportCompleteEvent(const std::string& event_code, int result);
  void RecordDuration();

  void SetControl(int control, bool broadcast);
  // Blocks while paused; returns the control value then in force.
  int WaitWhileControlPaused();

  void SetComponents(std::vector<task::Component> components);

  config::GlobalConfig& config_;
  task::TaskSeams seams_;

 private:
  void EnterTerminalState(int state);

  std::atomic<int> state_{kStateIdle};

  mutable std::mutex control_mutex_;
  std::condition_variable control_cv_;
  int control_ = kControlRun;

  std::mutex state_mutex_;
  std::condition_variable state_cv_;

  // Guards the component list and the notify target.
  mutable std::mutex components_and_target_mutex_;
  std::vector<task::Component> components_;
  std::weak_ptr<IInstallNotify> notify_target_;
  std::string unzip_tool_path_;
};

// The function name of a caller ("Run" of "int impl::Install::Run()").
std::string ShortFunctionName(std::string_view signature);

}  // namespace impl
