#include "wrapper/install_wrapper.h"

#include "common/base/log.h"
#include "global_config/global_config.h"
#include "platform/signal_stack.h"
#include "task/error_codes.h"
#include "wrapper/install_error_event.h"

namespace wrapper {

std::shared_ptr<std::once_flag> ProcessExitTaskOnce() {
  static const auto flag = std::make_shared<std::once_flag>();
  return flag;
}

InstallWrapper::InstallWrapper(config::GlobalConfig& config, std::shared_ptr<std::once_flag> exit_once)
    : config_(config), exit_once_(std::move(exit_once)) {}

InstallWrapper::~InstallWrapper() {
  // Every path joins or detaches first; should one not, the thread holds its own share
  // of the task, so letting it go is safe (joining could hang on a stuck setup, or run
  // on the task thread itself when it held the last reference to the driver).
  if (task_thread_.joinable()) {
    LOG("install_task thread still running at driver end, detached");
    task_thread_.detach();
  }
}

bool InstallWrapper::SetTask(std::shared_ptr<impl::InstallImpl> task) {
  std::lock_guard lock(task_mutex_);
  if (task_thread_.joinable()) return false;
  task_ = std::move(task);
  return true;
}

std::shared_ptr<impl::InstallImpl> InstallWrapper::Task() const {
  std::lock_guard lock(task_mutex_);
  return task_;
}

bool InstallWrapper::StartTaskThread() {
  std::lock_guard lock(task_mutex_);
  if (!task_ || task_thread_.joinable() || exit_begun_) return false;
  task_thread_ = std::thread([task = task_] { platform::UseSignalStack(); task->Run(); });
  return true;
}

void InstallWrapper::SetDone() {
  {
    std::lock_guard lock(done_mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
}

void InstallWrapper::WaitDone() {
  std::unique_lock lock(done_mutex_);
  done_cv_.wait(lock, [this] { return done_.load(); });
}

void InstallWrapper::ExitTask() {
  std::call_once(*exit_once_, [this] { StopAndWaitTask(); });
}

void InstallWrapper::StopAndWaitTask() {
  SetDone();
  std::shared_ptr<impl::InstallImpl> task;
  std::thread thread;
  {
    std::lock_guard lock(task_mutex_);
    exit_begun_ = true;
    task = task_;
    thread = std::move(task_thread_);
  }
  if (task) task->Stop();
  if (!thread.joinable()) return;
  if (task->WaitForTerminalState(kExitTaskWait)) {
    base::Log("ExitTask", "install_task exit, success");
    thread.join();
    return;
  }
  base::Log("ExitTask", "install_task exit, error_code: {}", config_.error_code.load());
  int expected = task::kErrorNone;
  bool replaced = config_.error_code.compare_exchange_strong(expected, task::kErrorTaskTimeout);
  if (!replaced && expected == task::kErrorCancelled) {
    replaced = config_.error_code.compare_exchange_strong(expected, task::kErrorTaskTimeout);
  }
  if (replaced) ReportInstallError(config_);
  // The thread keeps its own share of the task and may finish later.
  thread.detach();
}

void InstallWrapper::OnUserInstallCtrl(impl::InstallCtrl ctrl) {
  auto task = Task();
  if (!task) return;
  if (ctrl.app_id.value_or("") != config_.app_id.value_or("") || ctrl.source.value_or("") != config_.sdk_product) {
    return;
  }
  switch (ctrl.code) {
    case impl::InstallCtrl::kResume:
      task->Resume();
      LOG("[user-ctrl] resume");
      break;
    case impl::InstallCtrl::kPause:
      task->Pause();
      LOG("[user-ctrl] pause");
      break;
    case impl::InstallCtrl::kStop:
      LOG("[user-ctrl] stop");
      ExitTask();
      break;
    default:
      break;
  }
}

}  // namespace wrapper
