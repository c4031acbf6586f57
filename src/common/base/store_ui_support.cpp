/*
 * Restores the store's UI library by copying a per-user backup over the library in the engine's
 * version folder, retrying with a pause between attempts. CopyReplacing maps both Windows paths to
 * host paths, reads the backup whole and writes it through WriteFileAtomically with the backup's
 * permission bits. Any error comes back as text, which the retry loop logs before pausing.
 */
#include "common/base/store_ui_support.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/time_scale.h"

namespace store_ui::support {
namespace {

namespace fs = std::filesystem;

// Copies `from` over `to` (Windows paths). An error text when it failed.
std::optional<std::string> CopyReplacing(const std::string& from, const std::string& to) {
  const auto source = platform::ToHostPath(from);
  const auto target = platform::ToHostPath(to);
  if (!source || !target) return "path outside the prefix";
  std::error_code ec;
  if (!fs::is_regular_file(*source, ec)) return "no backup file";
  std::ifstream in(*source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to end of file sets eof along with fail, so only a failure without eof means the read
  // broke off.
  if (!in && !in.eof()) return "backup unreadable";
  const auto mode = static_cast<mode_t>(fs::status(*source, ec).permissions() & fs::perms::mask);
  std::string error;
  if (platform::WriteFileAtomically(*target, bytes, &error, mode) != 0) return error;
  return std::nullopt;
}

}  // namespace

bool RestoreStoreUiDll(const std::function<void(std::chrono::milliseconds)>& pause) {
  const auto& settings = base::ProductSettings::Get();
  const std::string backup = settings.UserFolder(1) + "\\vantrel.bak";
  const std::string library = settings.VersionFolder(base::kKindEngine) + "\\store_ui_dll.dll";
  for (int attempt = 1; attempt <= kRestoreAttempts; ++attempt) {
    const auto error = CopyReplacing(backup, library);
    if (!error) {
      LOG("store ui dll restored from {}", backup);
      return true;
    }
    LOG("restore store ui dll, attempt {}: {}", attempt, *error);
    // The pause also follows the last failed attempt, so ten failures cost ten pauses before false
    // is returned.
    pause(kRestorePause);
  }
  return false;
}

bool RestoreStoreUiDll() { return RestoreStoreUiDll(platform::ScaledSleep); }

}  // namespace store_ui::support
