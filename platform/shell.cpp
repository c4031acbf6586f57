/*
 * Maps Windows shell folder ids onto the prefix's known folders, making them on the host when
 * asked, and stores shell links as small JSON files that carry a format tag. CreateShellLink
 * writes the whole file atomically, and ReadShellLink accepts only files with that tag and a
 * string target. A path starting with '/' is used as a host path, and any other path is converted
 * with ToHostPath.
 */
#include "platform/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/json_read.h"
#include "platform/paths.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Written into every link and required on read, so other JSON files are not taken for links.
constexpr const char* kLinkFormat = "vantrel-shell-link";

std::optional<fs::path> MapPath(std::string_view path) {
  if (path.starts_with("/")) return fs::path(path);
  return ToHostPath(path);
}

}  // namespace

// The flag bit forces creation and is masked off before matching, so 0x8010 gives the Desktop
// folder with creation; the Windows path is returned even though the folder is made through its
// host path.
std::optional<std::string> ShellFolderPath(int csidl, bool create) {
  if (csidl & kCsidlFlagCreate) create = true;
  std::optional<KnownFolder> known;
  switch (csidl & ~kCsidlFlagCreate) {
    case kCsidlDesktop:
    case kCsidlDesktopDirectory: known = KnownFolder::Desktop; break;
    case kCsidlCommonPrograms: known = KnownFolder::CommonPrograms; break;
    case kCsidlAppData: known = KnownFolder::RoamingAppData; break;
    case kCsidlProgramFiles: known = KnownFolder::ProgramFiles; break;
    default: return std::nullopt;
  }
  std::string path = KnownFolderPath(*known);
  if (create) {
    const auto host = ToHostPath(path);
    std::error_code ec;
    if (!host) return std::nullopt;
    fs::create_directories(*host, ec);
    // The error from create_directories is ignored: only whether a directory exists afterwards
    // decides, so one made by another process still counts.
    if (!fs::is_directory(*host, ec)) return std::nullopt;
  }
  return path;
}

bool CreateShellLink(std::string_view link_path, std::string_view target, std::string_view arguments,
                     std::string_view description, std::string_view icon_path, int icon_index) {
  if (target.empty()) return false;
  const auto host = MapPath(link_path);
  // A path with no file name, such as one ending in a separator, is refused, and the link's folder
  // is never created here.
  if (!host || host->filename().empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(host->parent_path(), ec)) return false;
  const nlohmann::json link = {
      {"arguments", std::string(arguments)},     {"description", std::string(description)},
      {"format", kLinkFormat},                   {"icon_index", icon_index},
      {"icon_path", std::string(icon_path)},     {"target", std::string(target)},
  };
  // Invalid UTF-8 cannot be stored as JSON text: refuse it rather than throw.
  std::string text;
  try {
    text = link.dump();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  // WriteFileAtomically answers 0 on success.
  return WriteFileAtomically(*host, text) == 0;
}

std::optional<ShellLink> ReadShellLink(std::string_view link_path) {
  const auto host = MapPath(link_path);
  if (!host) return std::nullopt;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto link = ParseJsonOrDiscarded(text);
  if (link.is_discarded() || !link.is_object() || link.value("format", "") != kLinkFormat) return std::nullopt;
  ShellLink out;
  try {
    // A missing or non-string target throws and gives nullopt; the other fields default when
    // absent, but a present field of the wrong type also throws.
    out.target = link.at("target").get<std::string>();
    out.arguments = link.value("arguments", "");
    out.description = link.value("description", "");
    out.icon_path = link.value("icon_path", "");
    out.icon_index = link.value("icon_index", 0);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace platform
