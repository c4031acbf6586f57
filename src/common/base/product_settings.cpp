/*
 * Works out the product's registry keys and Windows folders from a product name kept behind a
 * mutex. Most folder paths are read from the machine key or built from known folders. They pass
 * through Ensured, which tries to create the folder and returns the path even when creation fails.
 * Version folders join the kind's product folder with the version read from the kind's key, first
 * under the current user and then under the machine.
 */
#include "common/base/product_settings.h"

#include <fmt/format.h>

#include "common/base/registry_values.h"
#include "platform/paths.h"

namespace base {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMaker = "Morlune";

// Creates the folder and hands the path back either way: callers log and fail on use.
std::string Ensured(std::string path) {
  // The result is dropped on purpose: a missing folder shows up later, when the caller uses the
  // path.
  EnsureWindowsFolder(path);
  return path;
}

std::string Normalized(const std::string& path) {
  // When normalizing fails, the raw path is returned as it is.
  auto normal = platform::NormalizeWindowsPath(path);
  return normal ? *normal : path;
}

}  // namespace

std::string TemporaryRoot() {
  return fmt::format("{}\\{}\\{}", platform::KnownFolderPath(platform::KnownFolder::Temp), kMaker, "Vantrel");
}

bool EnsureWindowsFolder(std::string_view windows_path) {
  auto host = platform::ToHostPath(windows_path);
  if (!host) return false;
  std::error_code ec;
  fs::create_directories(*host, ec);
  // The result is whether a folder is there afterwards, so an existing folder also gives true.
  return fs::is_directory(*host, ec);
}

ProductSettings& ProductSettings::Get() {
  static ProductSettings settings;
  return settings;
}

void ProductSettings::SetProductName(std::string name) {
  std::lock_guard lock(mutex_);
  product_name_ = std::move(name);
}

std::string ProductSettings::ProductName() const {
  std::lock_guard lock(mutex_);
  return product_name_;
}

std::string ProductSettings::MachineKey() const {
  // Example: with the default name "Vantrel" this gives "SOFTWARE\Morlune\Vantrel".
  return fmt::format("{}\\{}", "SOFTWARE", fmt::format("{}\\{}", kMaker, ProductName()));
}

std::string ProductSettings::KeyOfType(int type) const {
  if (type < 0 || type >= kKindCount) return {};
  if (type == 0) return MachineKey();
  if (type == 2) return fmt::format("{}\\{}", "SOFTWARE", "VantrelBox");
  const std::string machine = MachineKey();
  // Drops the product name from the machine key. Example: type 3 gives "SOFTWARE\Morlune\Image"
  // whatever the product name is.
  const std::string parent = machine.substr(0, machine.rfind('\\'));
  return fmt::format("{}\\{}", parent, kKindRegistryNames[type]);
}

std::string ProductSettings::DefaultInstallRoot() const {
  return fmt::format("{}\\{}\\{}", platform::KnownFolderPath(platform::KnownFolder::ProgramFiles), kMaker,
                     ProductName());
}

std::string ProductSettings::InstallRoot() const {
  // Each call reads the registry again and tries to create the folder.
  return Ensured(RegReadText(Hive::LocalMachine, MachineKey(), "InstallPath", DefaultInstallRoot()));
}

std::string ProductSettings::ProductFolder(int kind) const {
  // Kind 2 sits directly under Program Files, not under the install root, so it is handled before
  // the range check.
  if (kind == 2) {
    return Ensured(fmt::format("{}\\{}", platform::KnownFolderPath(platform::KnownFolder::ProgramFiles),
                               kKindFolderNames[2]));
  }
  if (kind < 0 || kind >= kKindCount) return {};
  return Ensured(fmt::format("{}\\{}", InstallRoot(), kKindFolderNames[kind]));
}

std::string ProductSettings::VersionFolder(int kind) const {
  switch (kind) {
    case 1:
    case 4:
    case 6:
      return Ensured(fmt::format("{}\\{}", ProductFolder(kind), RegisteredVersion(kind)));
    case 2:
    case 3:
    case 5:
      return ProductFolder(kind);
    default:
      return {};
  }
}

std::string ProductSettings::DataFolder() const {
  return Ensured(RegReadText(Hive::LocalMachine, MachineKey(), "VantrelData", kDefaultDataFolder));
}

std::string ProductSettings::AppsFolder() const { return Ensured(fmt::format("{}\\{}", DataFolder(), "app")); }

std::string ProductSettings::UserRoot() const {
  return fmt::format("{}\\{}\\{}", platform::KnownFolderPath(platform::KnownFolder::RoamingAppData), kMaker,
                     ProductName());
}

std::string ProductSettings::UserFolder(int index) const {
  if (index < 0 || index >= static_cast<int>(std::size(kUserFolderNames))) return {};
  // Normalization is applied because some names are "..", "." or hold a backslash.
  return Ensured(Normalized(fmt::format("{}\\{}", UserRoot(), kUserFolderNames[index])));
}

std::string ProductSettings::TempFolder(int index) const {
  if (index < 0 || index >= static_cast<int>(std::size(kTempFolderNames))) return {};
  // Index 0 has an empty name and stands for the temporary root itself.
  if (index == 0) return Ensured(TemporaryRoot());
  // "system.vdi" names a disk image file: only its folder is made, never a folder in its place.
  if (index == kTempSystemVdi) return fmt::format("{}\\{}", Ensured(TemporaryRoot()), kTempFolderNames[index]);
  return Ensured(fmt::format("{}\\{}", TemporaryRoot(), kTempFolderNames[index]));
}

std::string ProductSettings::RegisteredVersion(int kind) const {
  const std::string key = KeyOfType(kind);
  // An index with no key gets the default version.
  if (key.empty()) return std::string(kDefaultVersion);
  std::string version = RegReadText(Hive::CurrentUser, key, "Version", kDefaultVersion);
  if (version == kDefaultVersion) version = RegReadText(Hive::LocalMachine, key, "Version", kDefaultVersion);
  return version;
}

}  // namespace base
