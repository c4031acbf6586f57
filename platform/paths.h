#pragma once
// Windows paths inside the program, host paths below the prefix: the mapping between them
// and the known folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "C:\a\b" (or "C:/a/b", or the long form "\\?\C:\a\b") to <prefix>/drives/c/a/b.
// "." and ".." are resolved but never climb above the drive root. Relative paths, UNC
// paths ("\\server\share", "\\?\UNC\..."), device paths ("\\.\") and names with NUL or
// ':' past the drive are refused with nullopt.
std::optional<std::filesystem::path> ToHostPath(std::string_view windows_path);

// The Windows form of a host path inside a drive folder of the prefix; nullopt elsewhere.
std::optional<std::string> ToWindowsPath(const std::filesystem::path& host_path);

// Normalised Windows form of a path ("c:/a//b\..\x" -> "C:\a\x"); nullopt when refused
// by the rules of ToHostPath.
std::optional<std::string> NormalizeWindowsPath(std::string_view windows_path);

enum class KnownFolder { ProgramFiles, RoamingAppData, Temp, Desktop, CommonPrograms, System };

// Windows path of a known folder of the prefix's user.
std::string KnownFolderPath(KnownFolder folder);

// "desktop", "appdata", "temp", "programfiles", "commonprograms", "system".
std::optional<KnownFolder> KnownFolderByName(std::string_view name);

}  // namespace platform
