/*
 * Holds the state every install task shares. The component list and notify target sit under one
 * mutex, the pause/stop control under another with its own condition variable, and the task state
 * has a condition variable that terminal states wake. Each Notify step logs its caller's short
 * name, moves the state, sends a state string through the publisher seam, reports installer events
 * and notifies the weak target. BadExit turns a failure into the error or cancel state, removing
 * the product registry keys unless this is a reinstall.
 */
#include "impl/install_impl.h"

#include <fmt/format.h>

#include "common/base/background_threads.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/base/system_registration.h"
#include "global_config/global_config.h"
#include "global_config/installer_events.h"
#include "task/error_codes.h"

namespace impl {
namespace {

void LogOperation(const std::source_location& caller, std::string_view operation) {
  base::LogMessage(ShortFunctionName(caller.function_name()), std::string(operation));
}

}  // namespace

// Example: "bool impl::Install::Run()" is cut at '(' to "bool impl::Install::Run", then taken
// after the last ':' or space to give "Run".
std::string ShortFunctionName(std::string_view signature) {
  auto end = signature.find('(');
  if (end == std::string_view::npos) end = signature.size();
  auto name = signature.substr(0, end);
  auto start = name.find_last_of(": ");
  if (start != std::string_view::npos) name = name.substr(start + 1);
  return std::string(name);
}

InstallImpl::InstallImpl(config::GlobalConfig& config, task::TaskSeams seams)
    : config_(config), seams_(std::move(seams.FillMissing())) {
  unzip_tool_path_ = base::ProductSettings::Get().TempFolder(base::kTempInstallResources) + "\\7za.dll";
}

InstallImpl::~InstallImpl() = default;

void InstallImpl::SetNotifyTarget(std::weak_ptr<IInstallNotify> target) {
  std::lock_guard lock(components_and_target_mutex_);
  notify_target_ = std::move(target);
}

int InstallImpl::Control() const {
  std::lock_guard lock(control_mutex_);
  return control_;
}

std::size_t InstallImpl::ComponentCount() const {
  std::lock_guard lock(components_and_target_mutex_);
  return components_.size();
}

std::vector<task::Component> InstallImpl::Components() const {
  std::lock_guard lock(components_and_target_mutex_);
  return components_;
}

void InstallImpl::SetComponents(std::vector<task::Component> components) {
  std::lock_guard lock(components_and_target_mutex_);
  components_ = std::move(components);
}

bool InstallImpl::WaitForTerminalState(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_mutex_);
  // The predicate guards against spurious wakeups. The result is true only when a terminal state
  // was reached within the timeout.
  return state_cv_.wait_for(lock, timeout, [this] { return IsTerminalState(state_.load()); });
}

void InstallImpl::SetControl(int control, bool broadcast) {
  {
    std::lock_guard lock(control_mutex_);
    control_ = control;
  }
  // Notifying after the lock is released lets woken waiters take the mutex at once. Pause passes
  // false, since a waiter would only see paused again.
  if (broadcast) control_cv_.notify_all();
}

int InstallImpl::WaitWhileControlPaused() {
  std::unique_lock lock(control_mutex_);
  // Blocks the caller while control is paused and returns whichever control value ended the wait.
  control_cv_.wait(lock, [this] { return control_ != kControlPaused; });
  return control_;
}

void InstallImpl::SendNotice(const InstallNotice& notice) {
  std::shared_ptr<IInstallNotify> target;
  {
    std::lock_guard lock(components_and_target_mutex_);
    // The target is locked under the mutex, but Notify runs without holding it. An expired target
    // receives nothing.
    target = notify_target_.lock();
  }
  if (target) target->Notify(notice);
}

void InstallImpl::SendState(std::string_view state, float progress, std::string completed, std::string total) {
  task::InstallStateUpdate update;
  update.state = std::string(state);
  update.download_only = config_.install_action == 1;
  update.sdk_product = config_.sdk_product;
  update.app_id = config_.app_id.value_or("");
  update.rid = config_.rid;
  update.progress = progress;
  update.completed = std::move(completed);
  update.total = std::move(total);
  seams_.publisher->SendInstallState(update);
}

void InstallImpl::ReportCompleteEvent(const std::string& event_code, int result) {
  config::ReportInstallerEvent(config_, event_code, {{"error_code", std::to_string(config_.error_code.load())},
                                    {"result", std::to_string(result)}});
}

void InstallImpl::RecordDuration() {
  config_.SetDuration(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() -
                                                                            config_.start_time));
}

void InstallImpl::EnterTerminalState(int state) {
  {
    std::lock_guard lock(state_mutex_);
    // Storing under state_mutex_ means a waiter cannot check the predicate between the store and
    // the notify and then miss the wakeup.
    state_.store(state);
  }
  state_cv_.notify_all();
}

void InstallImpl::NotifyStart(Caller caller) {
  LogOperation(caller, "NotifyStart");
  config_.start_time = std::chrono::system_clock::now();
  SetState(kStateStart);
  if (config_.show_install_tips) {
    seams_.toast->Show(fmt::format("{}开始下载", base::kStoreDisplayName),
                       fmt::format("{}将为您在电脑上启动手机软件，请稍候", base::kStoreDisplayName));
  }
  SendNotice({kStateStart});
}

void InstallImpl::NotifyInstallStart(Caller caller) {
  LogOperation(caller, "NotifyInstallStart");
  SetState(kStateInstallStart);
  SendState("BeginInstall");
  config::ReportInstallerEvent(config_, "installer_install_start");
  SendNotice({kStateInstallStart});
}

void InstallImpl::NotifyInstalling(std::size_t index, task::ComponentType type, Caller caller) {
  LogOperation(caller, "NotifyInstalling");
  SetState(kStateInstalling);
  SendState("Installing");
  if (type == task::ComponentType::kEngine) config::ReportInstallerEvent(config_, "engine_install");
  const std::size_t count = ComponentCount();
  InstallNotice notice{kStateInstalling, static_cast<int>(type)};
  // Example: index 1 of 4 components gives 50. An empty list reports 100.
  notice.progress = count == 0 ? 100.0 : static_cast<double>(index + 1) / static_cast<double>(count) * 100.0;
  notice.count = count;
  SendNotice(notice);
}

void InstallImpl::NotifyInstallEnd(Caller caller) {
  LogOperation(caller, "NotifyInstallEnd");
  SetState(kStateInstallEnd);
  SendState("Installed");
  ReportCompleteEvent("installer_install_complete", 0);
  SendNotice({kStateInstallEnd});
}

void InstallImpl::NotifyComplete(Caller caller) {
  LogOperation(caller, "NotifyComplete");
  RecordDuration();
  EnterTerminalState(kStateComplete);
  SendNotice({kStateComplete});
}

namespace {
const char* EndEventFor(int state) {
  // States from request through downloaded count as the download stage; every later state counts
  // as install.
  return (state >= kStateRequest && state <= kStateDownloaded) ? "installer_download_complete"
                                                              : "installer_install_complete";
}
}  // namespace

void InstallImpl::NotifyError(Caller caller) {
  LogOperation(caller, "NotifyError");
  const int before = State();
  // Before install start the publisher gets "error"; from then on it gets "InstallError".
  SendState(before < kStateInstallStart ? "error" : "InstallError");
  ReportCompleteEvent(EndEventFor(before), -1);
  EnterTerminalState(kStateError);
  SendNotice({kStateError});
}

void InstallImpl::NotifyCancel(Caller caller) {
  LogOperation(caller, "NotifyCancel");
  const int before = State();
  SendState("removed");
  ReportCompleteEvent(EndEventFor(before), -2);
  EnterTerminalState(kStateCancel);
  SendNotice({kStateCancel});
}

int InstallImpl::BadExit(std::string_view message) {
  base::LogMessage("BadExit", std::string(message));
  // In a reinstall the registry keys are left in place; otherwise both the machine and user
  // product keys are deleted.
  if (!IsReinstall()) {
    // The start-up probes write their findings into the product key; one finishing after
    // the key is gone would bring it back. They end first.
    base::StopBackgroundThreads();
    const std::string key = base::ProductSettings::Get().MachineKey();
    base::RegDeleteKey(base::Hive::LocalMachine, key);
    base::RegDeleteKey(base::Hive::CurrentUser, key);
  }
  RecordDuration();
  // A failure must not leave the run looking successful.
  int expected = task::kErrorNone;
  // Only an unset code becomes the generic stage failure. A code set earlier survives, and a
  // cancel code routes to NotifyCancel below.
  config_.error_code.compare_exchange_strong(expected, task::kErrorStageFailed);
  if (config_.error_code.load() == task::kErrorCancelled) {
    NotifyCancel();
  } else {
    NotifyError();
  }
  return config_.error_code.load();
}

}  // namespace impl
