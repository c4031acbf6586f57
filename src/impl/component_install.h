#pragma once
// Installs the downloaded components one by one: writes the archive library the installer
// carries, extracts each archive into a folder of its own under the data directory,
// checks the files the store needs, and runs the component's "Setup.exe".

#include <string>

#include "task/component.h"
#include "task/task_seams.h"

namespace config {
class GlobalConfig;
}

namespace impl {

// "<data directory>\Component\<name>"
std::string ExtractionFolder(const std::string& data_directory, const task::Component& component);

class ComponentInstall : public task::ComponentInstaller {
 public:
  static constexpr int kUnzipAttempts = 3;

  explicit ComponentInstall(config::GlobalConfig& config);

  bool ReleaseUnzipTool(const std::string& path) override;
  bool InstallComps(task::InstallHost& host) override;

  // Windows paths throughout; the library is the one ReleaseUnzipTool wrote.
  bool UnzipComponent(const task::Component& component, const std::string& folder);
  bool CheckIntegrity(const task::Component& component, const std::string& folder);
  bool ExecuteSetup(const std::string& folder);

 private:
  config::GlobalConfig& config_;
  std::string unzip_tool_path_;
};

}  // namespace impl
