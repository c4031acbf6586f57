/*
 * Waits for files that are expected to appear on disk. Each round checks every path in order
 * through its host path; a path that cannot be mapped to a host path counts as missing. If a path
 * is still missing after the rounds and a last look, the error code is set and the first missing
 * file's name is logged.
 */
#include "impl/file_landing.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/base/log.h"
#include "global_config/global_config.h"
#include "platform/paths.h"
#include "platform/time_scale.h"
#include "task/error_codes.h"

namespace impl {
namespace {

constexpr int kLandingRounds = 5;
constexpr std::chrono::milliseconds kLandingPause{1000};

bool Exists(const std::string& windows_path) {
  const std::optional<std::filesystem::path> host = platform::ToHostPath(windows_path);
  if (!host) return false;
  std::error_code ec;
  // Uses symlink_status, so a dangling link still counts as present; any status error counts as
  // missing.
  return std::filesystem::symlink_status(*host, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The first path that is not there, or nullopt.
std::optional<std::string> FirstMissing(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (!Exists(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

std::string WindowsFileName(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WaitForFileLanded(config::GlobalConfig& config, const std::vector<std::string>& paths) {
  for (int round = 0; round < kLandingRounds; ++round) {
    // If everything is present in round 0, it returns at once without pausing.
    if (!FirstMissing(paths)) return true;
    platform::ScaledSleep(kLandingPause);
  }
  // This last look follows the fifth pause, so a file that lands during that pause is still
  // accepted.
  const std::optional<std::string> missing = FirstMissing(paths);
  if (!missing) return true;
  config.error_code = task::kErrorFileLanding;
  LOG("file not found, {}", WindowsFileName(*missing));
  return false;
}

}  // namespace impl
