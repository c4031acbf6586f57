/*
 * Writes the registry entries that make the installed product known to Windows: an uninstall entry
 * under HKLM, a URL protocol under HKCR, and two auto-start switches. Each writer chains
 * RegWriteText or RegWriteInteger calls with &=, so one failed write does not stop the later ones.
 * Paths come from the install root and machine key held by ProductSettings.
 */
#include "common/base/system_registration.h"

#include <fmt/format.h>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"

namespace base {

std::string LauncherPath() { return ProductSettings::Get().InstallRoot() + "\\VantrelLauncher.exe"; }

std::string UninstallerPath() { return ProductSettings::Get().InstallRoot() + "\\Uninstall.exe"; }

std::string StoreSettingsKey() { return ProductSettings::Get().MachineKey() + "\\Settings\\VantrelStore"; }

bool WriteUninstallEntry(std::string_view key_name, std::string_view uninstall_string,
                         std::string_view display_icon, std::string_view display_name,
                         std::string_view display_version, std::string_view publisher) {
  const std::string key = fmt::format("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", key_name);
  // Unlike &&, &= evaluates both sides, so every value is attempted even after an earlier write
  // failed.
  bool ok = RegWriteText(Hive::LocalMachine, key, "DisplayIcon", display_icon);
  ok &= RegWriteText(Hive::LocalMachine, key, "DisplayName", display_name);
  ok &= RegWriteText(Hive::LocalMachine, key, "DisplayVersion", display_version);
  ok &= RegWriteText(Hive::LocalMachine, key, "Publisher", publisher);
  ok &= RegWriteText(Hive::LocalMachine, key, "UninstallString", uninstall_string);
  return ok;
}

bool RegisterUrlProtocol(std::string_view protocol, std::string_view description, std::string_view program_path) {
  const std::string root(protocol);
  const std::string shell = root + "\\shell";
  const std::string open = shell + "\\open";
  bool ok = RegWriteText(Hive::ClassesRoot, root, "", description);
  ok &= RegWriteText(Hive::ClassesRoot, root, "URL Protocol", program_path);
  ok &= RegWriteText(Hive::ClassesRoot, root + "\\DefaultIcon", "", fmt::format("{},1", program_path));
  // These two calls make sure the shell and shell\open keys exist, with no values of their own.
  ok &= RegWriteText(Hive::ClassesRoot, shell, "", "");
  ok &= RegWriteText(Hive::ClassesRoot, open, "", "");
  // For a program at C:\P\L.exe, the command becomes "C:\P\L.exe" "%1", which quotes both the path
  // and the URL passed in %1.
  ok &= RegWriteText(Hive::ClassesRoot, open + "\\command", "", fmt::format("\"{}\" \"%1\"", program_path));
  return ok;
}

bool RegisterUninstallInfo(std::string_view version) {
  const std::string uninstaller = UninstallerPath();
  // For example, an install root of C:\P gives "C:\P\Uninstall.exe" --oem-uninstall=0.
  const std::string uninstall_string = fmt::format("\"{}\" --{}={}", uninstaller, "oem-uninstall", 0);
  const std::string launcher = LauncherPath();
  const bool entry =
      WriteUninstallEntry(kUninstallKeyName, uninstall_string, uninstaller, kStoreDisplayName, version, kPublisher);
  const bool protocol = RegisterUrlProtocol(kUrlProtocol, kUrlProtocolDescription, launcher);
  LOG("uninstall entry: {}, url protocol: {}", entry, protocol);
  return entry && protocol;
}

bool WriteAutoStartSwitches(std::int64_t auto_start_market) {
  // Any non-zero input, negative ones included, is stored as 1; for example, 5 and -1 both give 1.
  const std::int64_t value = auto_start_market != 0 ? 1 : 0;
  const std::string key = StoreSettingsKey();
  bool ok = RegWriteInteger(Hive::LocalMachine, key, "VantrelAutoStartSwitch", value);
  ok &= RegWriteInteger(Hive::LocalMachine, key, "AppStoreAutoStartSwitch", value);
  LOG("auto start switches {}: {}", value, ok);
  return ok;
}

}  // namespace base
