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
#include "common/base/remove_tree.h"
#include "global_config/global_config.h"
#include "impl/component_download.h"
#include "impl/file_landing.h"
#include "impl/installer_events.h"
#include "impl/setup_command.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "task/error_codes.h"

namespace impl {
namespace {

constexpr std::string_view kUnzipToolType = "CUSTOM";
constexpr int kUnzipToolId = 103;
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

void ReportEngineFailure(const task::Component& component, const std::string& message) {
  if (component.type == task::ComponentType::kEngine) ReportInstallerEvent("engine_install_failed", {{"msg", message}});
}

}  // namespace

std::string ExtractionFolder(const std::string& data_directory, const task::Component& component) {
  return data_directory + "\\Component\\" + component.name;
}

ComponentInstall::ComponentInstall(config::GlobalConfig& config) : config_(config) {}

bool ComponentInstall::ReleaseUnzipTool(const std::string& path) {
  unzip_tool_path_ = path;
  const std::optional<std::filesystem::path> host = platform::ToHostPath(path);
  int error = host ? 0 : EINVAL;
  if (host) {
    std::error_code ec;
    std::filesystem::create_directories(host->parent_path(), ec);
    if (ec) error = ec.value();
  }
  if (error == 0) {
    const auto resource = platform::FindResource(kUnzipToolType, kUnzipToolId);
    if (resource && !resource->empty()) {
      error = platform::WriteFileAtomically(
          *host, std::string_view(reinterpret_cast<const char*>(resource->data()), resource->size()));
    }
  }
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
  const std::vector<task::Component> components = host.TaskComponents();
  for (std::size_t i = 0; i < components.size(); ++i) {
    const task::Component& component = components[i];
    config_.SetCurrentComponent(component.name);
    host.NotifyComponentInstalling(i, component.type);
    LOG("start install {}", component.name);
    const std::string folder = ExtractionFolder(config_.data_directory, component);

    if (!UnzipComponent(component, folder)) {
      ReportEngineFailure(component, "extract error");
      return false;
    }
    LOG("extract file success");
    if (!CheckIntegrity(component, folder)) {
      ReportEngineFailure(component, "check integrity error");
      return false;
    }
    if (!ExecuteSetup(folder)) {
      ReportEngineFailure(component, "execute setup error");
      return false;
    }
    LOG("execute setup success");

    if (component.type == task::ComponentType::kEngine) {
      ReportInstallerEvent("engine_installed");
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

bool ComponentInstall::UnzipComponent(const task::Component& component, const std::string& folder) {
  const auto host_folder = platform::ToHostPath(folder);
  const auto host_archive = platform::ToHostPath(ArchivePath(config_.download_directory, component));
  const auto host_library = platform::ToHostPath(unzip_tool_path_);
  for (int attempt = 1; attempt <= kUnzipAttempts; ++attempt) {
    archive_kit::ArchiveResult result;
    if (!host_folder || !host_archive || !host_library) {
      result = {VANTREL_ARCHIVE_INVALID_ARGUMENT, "path outside the machine prefix"};
    } else {
      std::error_code ec;
      if (std::filesystem::exists(*host_folder, ec)) base::RemoveTreeWithRetry(*host_folder);
      const archive_kit::Bit7zLibrary library(host_library->string());
      result = library.IsLoaded() ? archive_kit::ArchiveExtractor(library).Extract(host_archive->string(),
                                                                                    host_folder->string())
                                  : library.LoadResult();
    }
    if (result.Ok()) return true;
    LOG("extract file fail, error code: {}, error message: {}", result.code, result.message);
  }
  return false;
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
