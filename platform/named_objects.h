#pragma once
// Folders of the named objects of the prefix (mutexes, channels): "Global\" names live
// in <prefix>/objects/global/, every other name in <prefix>/objects/local-<euid>/.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct ObjectName {
  bool global = false;
  std::string name;  // without its namespace prefix
};

// Splits "Global\x" / "Local\x" (prefix compared case-insensitively) from the bare name.
ObjectName SplitObjectName(std::string_view full_name);

// The namespace folder, created when missing: the global one world-writable with the
// sticky bit, the local one mode 0700. nullopt when it cannot be created or is unsafe to
// use (a symlink, not a folder, or a local folder owned by another user).
std::optional<std::filesystem::path> NamedObjectFolder(bool global, std::string* error = nullptr);

// A bare name as a file name: bytes outside [A-Za-z0-9._-] become "%XX", then `suffix`
// is appended. Empty when the result would not fit a file name (255 bytes).
std::string ObjectFileName(std::string_view bare_name, std::string_view suffix);

}  // namespace platform
