#pragma once
// The steps of start-up and shutdown that belong to other modules (analytics client,
// self-update, crash handler, UI kit, IPC endpoint, UI drivers). Startup calls them
// through this interface; a default whose module is not wired in yet says so in the log
// and does nothing. A module replaces its default when it lands; tests record calls.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "boot/run_mode.h"

namespace config {
class GlobalConfig;
}

namespace boot {

// The box of a second installer started while one runs, and the class of the window it
// brings forward.
inline constexpr std::string_view kAnotherInstallerTitle = "下载提示";
inline constexpr std::string_view kAnotherInstallerText = "检测到有另一安装进程运行中。";
inline constexpr std::string_view kAnotherInstallerConfirm = "确认";
inline constexpr std::string_view kMainWindowClass = "vantrel_install";

enum class SelfUpdateResult { NotNeeded, Started, Failed };

class StartupServices {
 public:
  virtual ~StartupServices() = default;

  virtual void StartAnalytics();
  virtual void StopAnalytics();
  // Checks for a newer installer and, when one is needed, downloads and starts it.
  // `update_needed` tells whether the check asked for an update at all.
  virtual SelfUpdateResult SelfUpdate(bool& update_needed);
  virtual void InstallCrashHandler();
  // Hands the skin zip to the UI kit and points the kit's log at the installer log. An
  // empty span: the binary carries no skin (the windows then open without layouts).
  virtual void LoadSkin(std::span<const std::uint8_t> zip);
  virtual bool InitializeCom();
  virtual void UninitializeCom();
  virtual void StartIpc(int client_type);
  // Stops the endpoint once; waits for its receiver.
  virtual void StopIpc();
  // The modal "another installer is running" box, then the running installer's window
  // brought forward.
  virtual void ShowAnotherInstallerRunning(const config::GlobalConfig& config);
  // The install error event ("bx_error") with the run result.
  virtual void ReportError(const config::GlobalConfig& config);
  // The analytics device identifier.
  virtual std::string DeviceId();
  // Starts the thread that probes the virtualisation state and reports "env_status".
  virtual void StartVirtualizationProbe();
  // Creates the driver of `mode`, hands it the task and runs it until it is finished.
  // False when no such driver exists.
  virtual bool RunDriver(const RunMode& mode, config::GlobalConfig& config);
};

}  // namespace boot
