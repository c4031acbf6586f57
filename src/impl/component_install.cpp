#include "impl/component_install.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>

#include "common/base/launch_arguments.h"
#include "common/base/log.h"
#include "global_config/global_config.h"
#include "global_config/installer_events.h"
#include "impl/component_download.h"
#include "impl/component_staging.h"
#include "impl/file_landing.h"
#include "impl/setup_command.h"
#include "kits/archive/archive_result.h"
#include "kits/archive/bit7z_library.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "task/error_codes.h"

namespace impl {
namespace {

constexpr int kDefaultAutoStartMarket = 1;

const char* const kStoreRequiredFiles[] = {"VantrelLauncher.exe", "Uninstall.exe", "resources\\icon\\apk.ico"};

// The setup must be a file of the extraction folder itself, not a link to elsewhere.
bool SetupInsideFolder(const std::string& folder, const std::string& setup) {
  const auto host_folder = platform::ToHostPath(folder);
  const auto host_setup = platform::ToHostPath(setup);
  if (!host_folder || !host_setup) return false;
  std::error_code ec;
  const auto real_folder = std::filesystem::canonical(*host_folder, ec);
  if (ec) return false;
  const auto real_setup = std::filesystem::weakly_canonical(*host_setup, ec);
  if (ec) return false;
  return real_setup.parent_path() == real_folder;
}

void ReportEngineFailure(const config::GlobalConfig& config, const task::Component& component, const std::string& message) {
  if (component.type == task::ComponentType::kEngine)
    config::ReportInstallerEvent(config, "engine_install_failed", {{"msg", message}});
}

}  // namespace

std::string ExtractionFolder(const std::string& data_directory, const task::Component& component) {
  return data_directory + "\\Component\\" + component.name;
}

ComponentInstall::ComponentInstall(config::GlobalConfig& config) : config_(config) {}

bool ComponentInstall::ReleaseUnzipTool(const std::string& path) {
  unzip_tool_path_ = path;
  const std::optional<std::filesystem::path> host = platform::ToHostPath(path);
  int error = host ? platform::WriteResourceFile(platform::kArchiveModuleType, platform::kArchiveModuleId, *host) : EINVAL;
  if (error == platform::kNoSuchResource) error = 0;
  if (error != 0) {
    LOG("ReleaseRC false, file path: {}, native code: {}", path, error);
    config_.error_code = task::kErrorUnzipTool;
    config_.sub_codes[0] = error;
    config_.SetFailingItem(path);
    return false;
  }
  return WaitForFileLanded(config_, {path});
}

bool ComponentInstall::InstallComps(task::InstallHost& host) {
  components_ = host.TaskComponents();
  // Leftovers of an earlier run; what the downloads staged in this one stays.
  if (!staging_ || !staging_->Started()) CleanStagingLeftovers(config_.data_directory);
  // One load of the module for the whole stage: the extractions of both threads share it
  // rather than loading and unloading it in turn. Each attempt still loads it (and
  // reports a failure to) on its own.
  std::optional<archive_kit::Bit7zLibrary> module;
  if (const auto library = platform::ToHostPath(unzip_tool_path_)) module.emplace(library->string());
  const bool done = InstallEach(host);
  // An extraction still running ahead of a failed component ends before the stage does.
  ahead_.reset();
  if (staging_) staging_->Finish();
  // What was staged for a component not reached is never swapped in.
  CleanStagingLeftovers(config_.data_directory);
  components_.clear();
  return done;
}

void ComponentInstall::ArchiveReady(const task::Component& component) {
  if (!staging_) staging_.emplace(config_.data_directory, config_.download_directory, kUnzipAttempts);
  staging_->Add(component);
}

void ComponentInstall::DownloadsFailed() {
  if (staging_) staging_->Finish();
}

bool ComponentInstall::InstallEach(task::InstallHost& host) {
  const std::vector<task::Component>& components = components_;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const task::Component& component = components[i];
    config_.SetCurrentComponent(component.name);
    host.NotifyComponentInstalling(i, component.type);
    LOG("start install {}", component.name);
    const std::string folder = ExtractionFolder(config_.data_directory, component);

    if (!UnzipComponent(i, component, folder)) {
      ReportEngineFailure(config_, component, "extract error");
      return false;
    }
    LOG("extract file success");
    if (!CheckIntegrity(component, folder)) {
      ReportEngineFailure(config_, component, "check integrity error");
      return false;
    }
    if (!ExecuteSetup(folder)) {
      ReportEngineFailure(config_, component, "execute setup error");
      return false;
    }
    LOG("execute setup success");

    if (component.type == task::ComponentType::kEngine) {
      config::ReportInstallerEvent(config_, "engine_installed");
      if (config_.install_ui == 1) {
        if (const auto archive = platform::ToHostPath(ArchivePath(config_.download_directory, component))) {
          std::error_code ec;
          std::filesystem::remove(*archive, ec);
        }
      }
    }
    LOG("install success {}", component.name);
  }
  config_.SetCurrentComponent({});
  return true;
}

ExtractionPaths ComponentInstall::PathsOf(const task::Component& component, const std::string& folder) const {
  return {platform::ToHostPath(folder), platform::ToHostPath(ArchivePath(config_.download_directory, component)),
          platform::ToHostPath(unzip_tool_path_)};
}

bool ComponentInstall::Stages(const task::Component& component) const {
  return StagingFits(ExtractionFolder(config_.data_directory, component),
                     ArchivePath(config_.download_directory, component));
}

// Starts the extraction of the component after `index` on the second thread, unless one
// runs already, there is no next component, or the next one shares the folder of this one
// (it must then wait for this setup, as it would without the second thread).
void ComponentInstall::StartNextExtraction(std::size_t index) {
  const std::size_t next = index + 1;
  if (ahead_ || next >= components_.size() || !ExtractionAheadUseful()) return;
  if (platform::EqualsNoCase(components_[next].name, components_[index].name)) return;
  // Only into staging: a component not reached yet keeps its installed folder.
  if ((staging_ && staging_->Holds(components_[next].name)) || !Stages(components_[next])) return;
  try {
    ahead_.emplace(next, PathsOf(components_[next], StagingFolder(config_.data_directory, components_[next])),
                   kUnzipAttempts);
  } catch (const std::system_error& e) {
    // No thread to spare: that component is extracted in its turn instead.
    LOG("extraction ahead not started: {}", e.what());
  }
}

bool ComponentInstall::UnzipComponent(std::size_t index, const task::Component& component, const std::string& folder) {
  std::vector<archive_kit::ArchiveResult> attempts;
  // Staged, the archive is extracted beside the folder and swapped in whole; without room
  // for both, the old folder goes first and the archive is extracted in its place.
  bool staged = true;
  std::optional<std::vector<archive_kit::ArchiveResult>> from_downloads;
  if (staging_) from_downloads = staging_->Take(component.name);
  if (from_downloads) {
    attempts = std::move(*from_downloads);
    if (attempts.back().Ok()) StartNextExtraction(index);
  } else if (ahead_ && ahead_->index() == index) {
    attempts = ahead_->Wait();
    ahead_.reset();
    if (attempts.back().Ok()) StartNextExtraction(index);
  } else {
    staged = Stages(component);
    // Both cores decode: the next archive on the second thread, this one here.
    StartNextExtraction(index);
    attempts = ExtractWithRetry(
        PathsOf(component, staged ? StagingFolder(config_.data_directory, component) : folder), kUnzipAttempts);
  }
  if (staged && attempts.back().Ok()) {
    archive_kit::ArchiveResult swapped = SwapStagedFolder(
        platform::ToHostPath(StagingFolder(config_.data_directory, component)), platform::ToHostPath(folder));
    if (!swapped.Ok()) attempts.push_back(std::move(swapped));
  }
  for (const archive_kit::ArchiveResult& result : attempts) {
    if (!result.Ok()) LOG("extract file fail, error code: {}, error message: {}", result.code, result.message);
  }
  return attempts.back().Ok();
}

bool ComponentInstall::CheckIntegrity(const task::Component& component, const std::string& folder) {
  if (component.type != task::ComponentType::kStore) return true;
  std::vector<std::string> paths;
  for (const char* file : kStoreRequiredFiles) paths.push_back(folder + "\\" + file);
  return WaitForFileLanded(config_, paths);
}

bool ComponentInstall::ExecuteSetup(const std::string& folder) {
  if (!config_.auto_start_market) LOG("auto_start_market missing, taking {}", kDefaultAutoStartMarket);
  const std::string arguments =
      base::BuildLaunchArguments(SetupArgumentMap(config_.auto_start_market.value_or(kDefaultAutoStartMarket)));
  const std::string setup = folder + "\\Setup.exe";
  const int code = SetupInsideFolder(folder, setup)
                       ? platform::LaunchProgram(setup, arguments, true, {}, platform::kShowNormal)
                       : platform::kErrorAccessDenied;
  if (code == 0) return true;
  config_.error_code = task::kErrorSetup;
  config_.sub_codes[0] = code;
  LOG("execute setup fail, code: {}", code);
  return false;
}

}  // namespace impl
