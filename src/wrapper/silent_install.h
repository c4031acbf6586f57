#pragma once
// The silent run of the process: the silent driver with its task, run to the end.

namespace config {
class GlobalConfig;
}

namespace wrapper {

// Creates InstallSilent and its task (Reinstall when `reinstall`, else Install), hands the
// task to the driver and runs it. The run result is the configuration's error code.
void RunSilentInstall(config::GlobalConfig& config, bool reinstall);

}  // namespace wrapper
