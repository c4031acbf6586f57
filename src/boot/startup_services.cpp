/*
 * Default startup services, each forwarding to its module: report client, self-update tool,
 * exception handler, UI kit, the process IPC endpoint, a message box and the install error event,
 * while the COM hooks do nothing. RunDriver builds a fresh Install or Reinstall task through
 * MakeTask and passes it to the silent, SDK-window or install-window runner. Initialize and
 * Cleanup in startup call these in their fixed order.
 */
#include "boot/startup_services.h"

#include "boot/analytics.h"
#include "boot/task_assembly.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "common/data/zon_recall.h"
#include "kits/ui/automation.h"
#include "kits/ui/kit_log.h"
#include "kits/ui/skin.h"
#include "report/brevox_client.h"
#include "tool/exception_handler.h"
#include "tool/self_update.h"
#include "wrapper/install_error_event.h"
#include "wrapper/install_silent.h"
#include "wrapper/install_window.h"
#include "wrapper/message_boxes.h"
#include "wrapper/sdk_window.h"
#include "wrapper/ui_events.h"

namespace boot {

// The defaults that only log stand where a module of its own is still to be wired in.

void StartupServices::StartAnalytics() { StartReportClient(); }

void StartupServices::StopAnalytics() { StopReportClient(); }

SelfUpdateResult StartupServices::SelfUpdate(bool& update_needed) {
  // update_needed is set before any download, so the caller can report the check even when the
  // update fails.
  update_needed = tool::IsNeedSelfUpdate();
  if (!update_needed) return SelfUpdateResult::NotNeeded;
  // Started only when both steps succeed; a failed update skips the relaunch through short-circuit
  // evaluation.
  return tool::Update() && tool::RelaunchInstaller() ? SelfUpdateResult::Started : SelfUpdateResult::Failed;
}

void StartupServices::InstallCrashHandler() { tool::InstallExceptionHandler(); }

void StartupServices::LoadSkin(std::span<const std::uint8_t> zip) {
  // The sink is set before the empty check, so the UI kit's own messages reach the installer log
  // even without a skin.
  ui::SetLogSink(&base::LogMessage);
  if (zip.empty()) {
    LOG("no skin resource; the windows open without their layouts");
    return;
  }
  std::string error;
  if (ui::SetResourceZip(zip, &error)) {
    LOG("skin loaded: {} files from {} bytes", ui::CurrentSkin()->Count(), zip.size());
  } else {
    // The count logged is whatever the kit's current skin holds after the failed load.
    LOG("skin zip of {} bytes is damaged ({}); {} files kept, the windows open without the rest", zip.size(), error,
        ui::CurrentSkin()->Count());
  }
}

bool StartupServices::InitializeCom() { return true; }  // nothing to initialise on this platform

void StartupServices::UninitializeCom() {}

void StartupServices::StartIpc(int client_type) { base::IpcEndpoint::Process().Start(client_type); }

void StartupServices::StopIpc() { base::IpcEndpoint::Process().Stop(); }

void StartupServices::ShowAnotherInstallerRunning(const config::GlobalConfig& config) {
  const int result = wrapper::TinyMessageBox::Show(nullptr, config, wrapper::kCardQuit, wrapper::kCardNone,
                                                   kAnotherInstallerTitle, kAnotherInstallerText,
                                                   fetcher::DefaultTikoGroupCfg(), kAnotherInstallerConfirm, "");
  // A negative result is only logged; the running installer's window is still sought.
  if (result < 0) LOG("the another-installer box could not be shown");
  // The user is sent to the installer that is already running.
  const auto running = ui::FindWindow(kMainWindowClass);
  if (!running) {
    LOG("no {} window to bring forward", kMainWindowClass);
    return;
  }
  std::string error;
  // A failure to raise the window is only logged.
  if (!ui::ShowWindowNormally(*running, &error)) LOG("the running installer's window stayed behind: {}", error);
}

void StartupServices::ReportError(const config::GlobalConfig& config) { wrapper::ReportInstallError(config); }

std::string StartupServices::DeviceId() { return brevox::BrevoxClient::BrevoxDeviceId(); }

void StartupServices::StartVirtualizationProbe() { StartEnvStatusProbe(); }

// Each branch builds its task from the config at call time; the three branches cover every
// DriverKind, so false comes only from a value outside the enum.
bool StartupServices::RunDriver(const RunMode& mode, config::GlobalConfig& config) {
  if (mode.driver == DriverKind::InstallSilent) {
    wrapper::RunSilent(config, MakeTask(config, mode.task));
    return true;
  }
  if (mode.driver == DriverKind::SdkWindow) {
    wrapper::RunSdkWindow(config, MakeTask(config, mode.task));
    return true;
  }
  if (mode.driver == DriverKind::InstallWindow) {
    wrapper::RunInstallWindow(config, MakeTask(config, mode.task));
    return true;
  }
  LOG("no {} driver yet for the {} task", DriverName(mode.driver), TaskName(mode.task));
  return false;
}

}  // namespace boot
