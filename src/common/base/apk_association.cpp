/*
 * Registers the store as the handler of ".apk" files in the per-user and machine classes. The
 * ".apk" default value is written only in a hive where it differs from the prog id, and only such
 * a write sends the shell notification. The icon and both open commands are rewritten in both
 * hives on every call. Client types other than 0 and 2 write nothing.
 */
#include "common/base/apk_association.h"

#include <map>
#include <string_view>

#include <fmt/format.h>

#include "common/base/launch_arguments.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "common/base/system_registration.h"
#include "platform/system_stores.h"

namespace base {
namespace {

constexpr std::string_view kApkKey = "Software\\Classes\\.apk";
constexpr std::string_view kProgId = "Vantrel.apk";
constexpr Hive kHives[] = {Hive::CurrentUser, Hive::LocalMachine};

}  // namespace

std::string BuildApkOpenCommand() {
  const std::map<std::string, std::string> arguments{
      {"from", "13"}, {"launch-proc-name", "VantrelStore.exe"}, {"local-install", "%1"}};
  return fmt::format("{} {}", LauncherPath(), BuildLaunchArguments(arguments));
}

bool RegisterApkAssociation() {
  const std::int64_t client_type = ReadClientType();
  if (client_type != 0 && client_type != 2) {
    LOG("client type {}: no apk association", client_type);
    return false;
  }

  bool ok = true;
  bool changed = false;
  for (Hive hive : kHives) {
    // An absent value reads as the fallback, which never equals the prog id, so a missing key
    // counts as different and is written.
    if (RegReadText(hive, kApkKey, "", "DEFAULT_VALUE") == kProgId) continue;
    ok &= RegWriteText(hive, kApkKey, "", kProgId);
    changed = true;
  }

  const std::string prog_key = fmt::format("Software\\Classes\\{}", kProgId);
  const std::string icon = ProductSettings::Get().InstallRoot() + "\\apk.ico";
  const std::string command = BuildApkOpenCommand();
  // The second members are references to icon and command, which outlive the array.
  const std::pair<std::string, const std::string&> values[] = {
      {prog_key + "\\DefaultIcon", icon},
      {prog_key + "\\shell\\open\\command", command},
      {fmt::format("{}\\shell\\使用{}打开\\command", prog_key, kStoreDisplayName), command},
  };
  for (const auto& [key, data] : values) {
    // ok &= keeps going after a failed write, so every key is tried while any single failure makes
    // the result false.
    for (Hive hive : kHives) ok &= RegWriteText(hive, key, "", data);
  }

  // A change to the icon or the commands alone sends no notification.
  if (changed) platform::ShellChangeNotify(platform::kShcneAssocChanged, platform::kShcnfDword | platform::kShcnfFlush);
  LOG("apk association: {}, changed: {}", ok, changed);
  return ok;
}

}  // namespace base
