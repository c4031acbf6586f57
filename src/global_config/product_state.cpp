/*
 * Decides from the registered engine version and the files in the engine version folder whether
 * the product is installed and whether it needs a reinstall. The cached forms use function-local
 * statics, so each check runs once on its first call.
 */
#include "global_config/product_state.h"

#include <filesystem>
#include <string>

#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "platform/paths.h"

namespace config {

namespace {

// A path that cannot be mapped to a host path, or a filesystem error, counts as the file being
// absent; the error_code overload does not throw.
bool FileInVersionFolder(const char* name) {
  const std::string folder = base::ProductSettings::Get().VersionFolder(base::kKindEngine);
  auto host = platform::ToHostPath(folder + "\\" + name);
  std::error_code ec;
  return host && std::filesystem::is_regular_file(*host, ec);
}

long long BrandCodeOnce() {
  static const long long brand_code = base::ReadBrandCode();
  return brand_code;
}

}  // namespace

bool EvaluateProductInstalled() {
  // The default registered version means not installed, without checking any files.
  if (base::ProductSettings::Get().RegisteredVersion(base::kKindEngine) == base::kDefaultVersion) return false;
  return FileInVersionFolder("VantrelStore.exe") && FileInVersionFolder("Vantrel.exe");
}

bool EvaluateReinstallNeeded(bool installed, long long brand_code) {
  // Only an installed product with brand code 10 is checked further.
  if (!installed || brand_code != 10) return false;
  return !FileInVersionFolder("store_ui_dll.dll");
}

bool IsProductInstalled() {
  static const bool installed = EvaluateProductInstalled();
  return installed;
}

bool IsReinstallNeeded() {
  // Short-circuit evaluation means the brand code is read only when the product is installed.
  static const bool needed = IsProductInstalled() && EvaluateReinstallNeeded(true, BrandCodeOnce());
  return needed;
}

}  // namespace config
