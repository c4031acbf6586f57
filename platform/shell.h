#pragma once
// Shell folders and shell links of the prefix. Opening URLs and documents is
// OpenWithShell in process.h.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Shell folder ids, numbered like the Windows CSIDL values.
inline constexpr int kCsidlDesktop = 0x0000;
inline constexpr int kCsidlDesktopDirectory = 0x0010;
inline constexpr int kCsidlCommonPrograms = 0x0017;
inline constexpr int kCsidlAppData = 0x001a;
inline constexpr int kCsidlProgramFiles = 0x0026;
inline constexpr int kCsidlFlagCreate = 0x8000;  // may be or-ed into an id, like `create`

// Windows path of a shell folder (a known folder of the prefix). With `create` (or
// kCsidlFlagCreate in the id) the folder is made with its parents. nullopt for an id
// not listed above or a folder that could not be made.
std::optional<std::string> ShellFolderPath(int csidl, bool create = false);

// A shell link is a small JSON file:
//   {"arguments":..,"description":..,"format":"vantrel-shell-link","icon_index":..,
//    "icon_path":..,"target":..}
struct ShellLink {
  std::string target;
  std::string arguments;
  std::string description;
  std::string icon_path;
  int icon_index = 0;
};

// Writes the link at `link_path` (a Windows or absolute host path), replacing what is
// there; the file appears only whole. False when the folder of the link does not exist,
// the path cannot be mapped, or the target is empty.
bool CreateShellLink(std::string_view link_path, std::string_view target, std::string_view arguments,
                     std::string_view description, std::string_view icon_path, int icon_index);

// Reads a link written by CreateShellLink; nullopt for a missing file or anything else.
std::optional<ShellLink> ReadShellLink(std::string_view link_path);

}  // namespace platform
