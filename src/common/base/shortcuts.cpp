/*
 * Creates the store's .lnk files that point at the launcher, with launch arguments naming the
 * place that started it. CreateShortcut fills a ShortcutInfo, resolves the shell folder, clears
 * anything at the link path and writes the link. CreateDesktopShortcut and
 * CreateShortcutsOnCompletion add the desktop-link mark on top, so that completion skips the
 * desktop once the mark is set, whether the link was made or declined.
 */
#include "common/base/shortcuts.h"

#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "common/base/launch_arguments.h"
#include "common/base/log.h"
#include "common/base/marks.h"
#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "common/base/system_registration.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace base {
namespace {

constexpr std::string_view kLinkExtension = ".lnk";

// Windows path of the shortcut's folder. The all-users programs folder exists on every
// Windows machine; the prefix makes folders on first use, so both are asked for with
// creation.
std::optional<std::string> ResolveFolder(ShortcutFolder folder) {
  return folder == ShortcutFolder::Desktop ? platform::ShellFolderPath(platform::kCsidlDesktop, true)
                                           : platform::ShellFolderPath(platform::kCsidlCommonPrograms, true);
}

// Removes a file (or an empty folder) in the way of the link.
void RemoveExisting(const std::string& link_path) {
  const auto host = platform::ToHostPath(link_path);
  if (!host) return;
  std::error_code ec;
  // symlink_status is used rather than status, so a dangling link, or a link to a folder, still
  // counts as present and the link itself is what gets removed.
  if (std::filesystem::symlink_status(*host, ec).type() != std::filesystem::file_type::not_found) {
    std::filesystem::remove(*host, ec);
  }
}

}  // namespace

std::string LastLinkKey() { return ProductSettings::Get().KeyOfType(kKindEngine) + "\\Env\\Values"; }

bool CreateShortcut(ShortcutFolder folder, int from) {
  const std::map<std::string, std::string> arguments{{"launch-proc-name", "VantrelStore.exe"},
                                                     {"from", std::to_string(from)}};
  ShortcutInfo info;
  info.target = LauncherPath();
  info.arguments = BuildLaunchArguments(arguments);
  info.link_path = fmt::format("{}{}", kDefaultLinkName, kLinkExtension);
  if (from == kFromDesktop) {
    // Only ClientType 4 picks the mini-game name; the chosen name is stored as LastLnk under HKCU,
    // and that write's result is ignored.
    const std::string_view name = ReadClientType() == 4 ? kMiniGameLinkName : kDefaultLinkName;
    info.link_path = fmt::format("{}{}", name, kLinkExtension);
    RegWriteText(Hive::CurrentUser, LastLinkKey(), "LastLnk", name);
  }

  const auto folder_path = ResolveFolder(folder);
  if (!folder_path) {
    LOG("shortcut {} not made: its folder cannot be resolved", info.link_path);
    return false;
  }
  // The bare file name becomes a full path here; for example, folder D:\Desk and name X.lnk give
  // D:\Desk\X.lnk.
  info.link_path = fmt::format("{}\\{}", *folder_path, info.link_path);
  RemoveExisting(info.link_path);
  const bool made = platform::CreateShellLink(info.link_path, info.target, info.arguments, info.description,
                                              info.icon_location, 0);
  LOG("shortcut {}: {}", info.link_path, made);
  return made;
}

bool CreateDesktopShortcut() {
  if (!CreateShortcut(ShortcutFolder::Desktop, kFromDesktop)) return false;
  SetMark(kDesktopLinkMark);
  return true;
}

void CreateShortcutsOnCompletion(const ShortcutChoices& choices) {
  // A 0 only counts as declined when the user touched the option; an untouched 0 neither sets the
  // mark nor makes a link.
  if (choices.desktop_option_touched && choices.create_desktop_link == 0) {
    LOG("desktop shortcut declined");
    SetMark(kDesktopLinkMark);
  } else if (!IsMarkSet(kDesktopLinkMark) && choices.create_desktop_link == 1) {
    CreateDesktopShortcut();
  }
  if (choices.create_start_menu_link == 1) CreateShortcut(ShortcutFolder::StartMenu, kFromStartMenu);
}

}  // namespace base
