#include "boot/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "boot/firewall.h"
#include "boot/single_instance.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/remove_tree.h"
#include "common/feedback/diagnosis.h"
#include "global_config/global_config.h"
#include "global_config/installer_events.h"
#include "global_config/product_state.h"
#include "platform/cmdline_split.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/unique_fd.h"
#include "task/error_codes.h"

namespace boot {

namespace {

constexpr std::chrono::milliseconds kDiagnosisStopWait{5000};

void ReportUpdate(const config::GlobalConfig& config, int step, int result) {
  config::ReportInstallerEvent(config, "installer_update",
                               {{"update_step", std::to_string(step)}, {"result", std::to_string(result)}});
}

}  // namespace

std::optional<std::string> PrefixWriteProblem() {
  namespace fs = std::filesystem;
  const fs::path root = platform::PrefixRoot();
  // The registry sits in the root; drives, named objects and system stores below it.
  for (const fs::path& folder : {root, root / "drives" / "c", root / "objects", root / "system"}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fmt::format("{}: {}", folder.string(), ec.message());
    // Creating a file is the whole question; nothing is written or synced on every start.
    const fs::path probe = folder / ".vantrel-write-check";
    const auto create = [&] { return ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600); };
    platform::UniqueFd fd(create());
    // A link left under the probe's name is removed, never written through.
    if (!fd.Valid() && errno == ELOOP && ::unlink(probe.c_str()) == 0) fd.Reset(create());
    if (!fd.Valid()) return fmt::format("{}: {}", folder.string(), std::strerror(errno));
    ::unlink(probe.c_str());
  }
  return std::nullopt;
}

std::string ExecutablePath() {
  const auto host = platform::ModuleFileName();
  if (auto windows = platform::ToWindowsPath(host)) return *windows;
  return host.string();
}

bool Initialize(StartupServices& services, config::GlobalConfig& config, const std::vector<std::string>& args) {
  std::string prefix_error;
  const bool prefix_ok = platform::EnsurePrefix(&prefix_error);
  base::LogStart();
  LOG("[cmd]: {}", platform::JoinWindowsArguments(args));
  if (!prefix_ok) LOG("machine prefix: {}", prefix_error);

  base::ProductSettings::Get().SetProductName("Vantrel");

  config.SetCommandLine(args);
  config.Init();

  EnsureFirewallRule(kFirewallRuleName, ExecutablePath());

  services.StartAnalytics();

  if (!config.disable_self_update) {
    bool update_needed = false;
    const SelfUpdateResult update = services.SelfUpdate(update_needed);
    if (update_needed) {
      ReportUpdate(config, 0, 1);
      if (update == SelfUpdateResult::Started) {
        ReportUpdate(config, 1, 1);
        LOG("self update, exit...");
        return false;
      }
      ReportUpdate(config, 1, 0);
    }
  }

  services.InstallCrashHandler();

  services.LoadSkin(platform::FindResource("ZIPRES", 102).value_or(std::span<const std::uint8_t>{}));

  if (!services.InitializeCom()) LOG("fatal: CoInitializeEx fail");

  services.StartIpc(config.install_action == 1 ? kIpcClientPreFetcher : kIpcClientSetupHost);

  if (!config::IsProductInstalled() && CheckSingleInstance(services, config)) return false;

  RemoveInstallResources();
  return true;
}

bool CheckSingleInstance(StartupServices& services, config::GlobalConfig& config) {
  const MutexName mutex =
      SingleInstanceMutexName(config.install_action, config.channel_id.value_or(0), platform::IsTokenElevated());
  if (!MutexAlreadyHeld(mutex.name, mutex.global)) return false;
  config.error_code = task::kErrorAnotherInstaller;
  LOG("another installer is running ({}{}), exit", mutex.global ? "Global\\" : "", mutex.name);
  if (config.install_mode.value_or(0) != 2) services.ShowAnotherInstallerRunning(config);
  services.ReportError(config);
  return true;
}

void RemoveInstallResources() {
  const std::string folder = base::ProductSettings::Get().TempFolder(base::kTempInstallResources);
  if (auto host = platform::ToHostPath(folder)) base::RemoveTreeWithRetry(*host);
}

void Cleanup(StartupServices& services) {
  services.StopIpc();
  services.UninitializeCom();
  RemoveFirewallRule(kFirewallRuleName);
  // A diagnosis package still being made or sent gets a moment; its upload reports an
  // event and logs, so this comes before the analytics client and the log stop.
  feedback::StopDiagnosis(kDiagnosisStopWait);
  services.StopAnalytics();
  base::LogEnd();
}

int WinMain(StartupServices& services, config::GlobalConfig& config, const std::vector<std::string>& args) {
  // Every step writes into the prefix: a run without it would fail everywhere and look
  // like anything but the real cause. Nothing is started, and there is no log to write to.
  if (const auto problem = PrefixWriteProblem()) {
    std::fprintf(stderr, "vantrel-installer: the machine prefix cannot be written: %s\n", problem->c_str());
    return kExitPrefixNotWritable;
  }
  if (!Initialize(services, config, args)) {
    Cleanup(services);
    return 0;
  }
  if (const std::string device_id = services.DeviceId(); !device_id.empty()) base::WriteSvid(device_id);
  services.StartVirtualizationProbe();

  const RunMode mode = ChooseRunMode(config.install_mode.value_or(0), config.install_ui, config::IsReinstallNeeded());
  LOG("driver: {}, task: {}", DriverName(mode.driver), TaskName(mode.task));
  // Driver seam: the driver of `mode` is created, given its task and run here. A run mode
  // whose driver is not part of this build installs nothing, and must not look successful.
  if (!services.RunDriver(mode, config)) {
    const std::string message = fmt::format("the {} driver is not part of this build; nothing was installed",
                                            DriverName(mode.driver));
    LOG("{}", message);
    std::fprintf(stderr, "vantrel-installer: %s\n", message.c_str());
    config.error_code = task::kErrorStageFailed;
  }

  Cleanup(services);
  return config.error_code.load();
}

}  // namespace boot
