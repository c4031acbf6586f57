#include "boot/startup_services.h"

#include "boot/task_assembly.h"
#include "common/base/log.h"
#include "kits/ui/kit_log.h"
#include "kits/ui/skin.h"
#include "wrapper/install_error_event.h"
#include "wrapper/install_silent.h"

namespace boot {

// The defaults that only log stand where a module of its own is still to be wired in.

void StartupServices::StartAnalytics() { LOG("analytics client not wired in yet"); }

void StartupServices::StopAnalytics() {}

SelfUpdateResult StartupServices::SelfUpdate(bool& update_needed) {
  LOG("self-update not wired in yet");
  update_needed = false;
  return SelfUpdateResult::NotNeeded;
}

void StartupServices::InstallCrashHandler() { LOG("crash handler not wired in yet"); }

void StartupServices::LoadSkin(std::span<const std::uint8_t> zip) {
  ui::SetLogSink(&base::LogMessage);
  if (zip.empty()) {
    LOG("no skin resource; the windows open without their layouts");
    return;
  }
  std::string error;
  if (ui::SetResourceZip(zip, &error)) {
    LOG("skin loaded: {} files from {} bytes", ui::CurrentSkin()->Count(), zip.size());
  } else {
    LOG("skin zip of {} bytes is damaged ({}); {} files kept, the windows open without the rest", zip.size(), error,
        ui::CurrentSkin()->Count());
  }
}

bool StartupServices::InitializeCom() { return true; }  // nothing to initialise on this platform

void StartupServices::UninitializeCom() {}

void StartupServices::StartIpc(int client_type) { LOG("IPC endpoint not wired in yet (client type {})", client_type); }

void StartupServices::StopIpc() {}

void StartupServices::ShowAnotherInstallerRunning() { LOG("message box not wired in yet"); }

void StartupServices::ReportError(const config::GlobalConfig& config) { wrapper::ReportInstallError(config); }

std::string StartupServices::DeviceId() { return {}; }

void StartupServices::StartVirtualizationProbe() { LOG("virtualization probe not wired in yet"); }

bool StartupServices::RunDriver(const RunMode& mode, config::GlobalConfig& config) {
  if (mode.driver == DriverKind::InstallSilent) {
    wrapper::RunSilent(config, MakeTask(config, mode.task));
    return true;
  }
  LOG("no {} driver yet for the {} task", DriverName(mode.driver), TaskName(mode.task));
  return false;
}

}  // namespace boot
