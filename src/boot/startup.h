#pragma once
// The life of the installer process: Initialize, the driver run and Cleanup.

#include <optional>
#include <string>
#include <vector>

#include "boot/startup_services.h"

namespace config {
class GlobalConfig;
}

namespace boot {

inline constexpr int kIpcClientPreFetcher = 10011;
inline constexpr int kIpcClientSetupHost = 10008;
// Exit code of a run refused at start because the machine prefix cannot be written; apart
// from every code of the run result.
inline constexpr int kExitPrefixNotWritable = 120;

// False: end the process at once (self-update started, or another installer running).
bool Initialize(StartupServices& services, config::GlobalConfig& config, const std::vector<std::string>& args);
// Safe after a partial Initialize.
void Cleanup(StartupServices& services);
// Where the machine prefix cannot be written ("<folder>: <reason>"), trying its root,
// drive C, the named-object and system folders (each made when missing); nothing when
// all take a file.
std::optional<std::string> PrefixWriteProblem();
// The whole run; returns the exit code. A prefix that cannot be written ends it before
// anything starts: the folder and the reason on stderr, exit code kExitPrefixNotWritable.
int WinMain(StartupServices& services, config::GlobalConfig& config, const std::vector<std::string>& args);

// Another installer holds the single-instance mutex (sets error code 101, shows the box
// unless silent, reports the error). True when this installer must stop.
bool CheckSingleInstance(StartupServices& services, config::GlobalConfig& config);
// Deletes the temporary "install-resources" folder with everything in it.
void RemoveInstallResources();
// The running program as the firewall and the logs name it.
std::string ExecutablePath();

}  // namespace boot
