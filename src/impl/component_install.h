#pragma once
// Installs the downloaded components one by one: writes the archive library the installer
// carries, extracts each archive into staging and swaps it in as the component's folder
// under the data directory (or, without room for both, in place of the old folder),
// checks the files the store needs, and runs the component's "Setup.exe". With a second
// core, the next component's archive is extracted on a second thread meanwhile; what it
// found is logged, and acted on, only when the install reaches that component.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "impl/archive_staging.h"
#include "impl/component_extraction.h"
#include "task/component.h"
#include "task/task_seams.h"

namespace config {
class GlobalConfig;
}

namespace impl {

// "<data directory>\Component\<name>"
std::string ExtractionFolder(const std::string& data_directory, const task::Component& component);

class ComponentInstall : public task::ComponentInstaller, public ArchiveStaging {
 public:
  static constexpr int kUnzipAttempts = 3;

  explicit ComponentInstall(config::GlobalConfig& config);

  bool ReleaseUnzipTool(const std::string& path) override;
  bool InstallComps(task::InstallHost& host) override;

  // Archives verified by the download stage are extracted into staging meanwhile, on one
  // worker thread; the install then swaps them in instead of extracting them.
  void ArchiveReady(const task::Component& component) override;
  void DownloadsFailed() override;

  bool CheckIntegrity(const task::Component& component, const std::string& folder);
  bool ExecuteSetup(const std::string& folder);

 private:
  bool InstallEach(task::InstallHost& host);
  // Component `index` of the list, Windows paths; the library is the one
  // ReleaseUnzipTool wrote. An extraction that ran ahead for it is waited for.
  bool UnzipComponent(std::size_t index, const task::Component& component, const std::string& folder);
  // True when the component's archive is extracted into staging and swapped in.
  bool Stages(const task::Component& component) const;
  ExtractionPaths PathsOf(const task::Component& component, const std::string& folder) const;
  void StartNextExtraction(std::size_t index);

  config::GlobalConfig& config_;
  std::string unzip_tool_path_;
  // Set while InstallComps runs: its list and the one extraction that may run ahead (at
  // most one component ahead; joined before the stage returns and by the destructor).
  std::vector<task::Component> components_;
  std::optional<ExtractionAhead> ahead_;
  // Created by the first archive the download stage makes ready; used on the task thread.
  std::optional<StagingWorker> staging_;
};

}  // namespace impl
