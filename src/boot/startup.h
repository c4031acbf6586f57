#pragma once
// The life of the installer process: Initialize, the driver run and Cleanup.

#include <string>
#include <vector>

#include "boot/startup_services.h"

namespace config {
class GlobalConfig;
}

namespace boot {

inline constexpr int kIpcClientPreFetcher = 10011;
inline constexpr int kIpcClientSetupHost = 10008;

// False: end the process at once (self-update started, or another installer running).
bool Initialize(StartupServices& services, config::GlobalConfig& config, const std::vector<std::string>& args);
// Safe after a partial Initialize.
void Cleanup(StartupServices& services);
// The whole run; returns the exit code.
int WinMain(StartupServices& services, config::GlobalConfig& config, const std::vector<std::string>& args);

// Another installer holds the single-instance mutex (sets error code 101, shows the box
// unless silent, reports the error). True when this installer must stop.
bool CheckSingleInstance(StartupServices& services, config::GlobalConfig& config);
// Deletes the temporary "install-resources" folder with everything in it.
void RemoveInstallResources();
// The running program as the firewall and the logs name it.
std::string ExecutablePath();

}  // namespace boot
