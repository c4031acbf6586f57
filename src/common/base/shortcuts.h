#pragma once
// The store's shortcuts on the desktop and in the all-users start menu, and the choice
// made at the end of an install.

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

enum class ShortcutFolder { Desktop, StartMenu };

// The launcher's "from" value for each place.
inline constexpr int kFromDesktop = 2;
inline constexpr int kFromStartMenu = 4;

inline constexpr std::string_view kDefaultLinkName = "MorluneZonmart-畅玩手机软件游戏";
// The desktop link's name for ClientType 4.
inline constexpr std::string_view kMiniGameLinkName = "Zonmart：小游戏盒子";

// What a shortcut is made of. `link_path` is first the bare file name, then the full
// path once the folder is known. Empty arguments and an empty icon are not set.
struct ShortcutInfo {
  std::string target;
  std::string link_path;
  std::string arguments;
  std::string description;
  std::string icon_location;
};

// The launcher with "--from" and "--launch-proc-name" at `folder`, named by the default
// name (on the desktop by ClientType, which is also kept as "LastLnk"); whatever is at
// the link path is replaced. False when the folder cannot be resolved or the link cannot
// be written.
bool CreateShortcut(ShortcutFolder folder, int from);

// CreateShortcut on the desktop; on success the desktop-link mark is set.
bool CreateDesktopShortcut();

// What the configuration says about shortcuts at the end of an install.
struct ShortcutChoices {
  bool desktop_option_touched = false;  // the user changed the desktop option
  std::int64_t create_desktop_link = 0;
  std::int64_t create_start_menu_link = 0;
};

// A declined desktop link sets the mark and makes none; otherwise the desktop link is
// made when asked for and the mark is not set yet. The start-menu link follows when asked
// for, whatever became of the desktop.
void CreateShortcutsOnCompletion(const ShortcutChoices& choices);

// "SOFTWARE\Morlune\Vantrel\Env\Values" (HKCU), where "LastLnk" is kept.
std::string LastLinkKey();

}  // namespace base
