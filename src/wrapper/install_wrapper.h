#pragma once
// The base of every driver: owns the install task and the thread that runs it, applies
// user control requests and ends the task (once per process) with a bounded wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "impl/install_impl.h"
#include "impl/install_notify.h"

namespace config {
class GlobalConfig;
}

namespace wrapper {

// How long ExitTask waits for the task to end. Peers rely on it; never scaled.
inline constexpr std::chrono::milliseconds kExitTaskWait{3000};

// One flag shared by every driver of the process: the stop-and-wait runs once.
std::shared_ptr<std::once_flag> ProcessExitTaskOnce();

class InstallWrapper : public impl::IInstallNotify {
 public:
  ~InstallWrapper() override;

  void OnUserInstallCtrl(impl::InstallCtrl ctrl) override;
  virtual void Run() = 0;
  virtual void ExitTask();

  // Replaces the task (only while no task thread exists; false otherwise).
  bool SetTask(std::shared_ptr<impl::InstallImpl> task);
  std::shared_ptr<impl::InstallImpl> Task() const;
  bool Done() const { return done_.load(); }

 protected:
  explicit InstallWrapper(config::GlobalConfig& config,
                          std::shared_ptr<std::once_flag> exit_once = ProcessExitTaskOnce());

  // Starts the thread that runs the task. False when there is no task, a thread exists
  // already, or ExitTask has begun.
  bool StartTaskThread();
  void SetDone();
  void WaitDone();

  config::GlobalConfig& config_;

 private:
  void StopAndWaitTask();

  std::atomic<bool> done_{false};
  mutable std::mutex task_mutex_;  // guards task_, task_thread_, exit_begun_
  // Shared with the thread, so a thread left running after the wait keeps its task alive.
  std::shared_ptr<impl::InstallImpl> task_;
  std::thread task_thread_;
  bool exit_begun_ = false;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  std::shared_ptr<std::once_flag> exit_once_;
};

}  // namespace wrapper
