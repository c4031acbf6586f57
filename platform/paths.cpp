/*
 * Maps Windows paths to host paths below the prefix's drive folders, and host paths back to
 * Windows paths. Parse checks every Windows input: it strips the long-path prefix, requires a
 * drive letter followed by a separator or nothing, folds "." and "..", and refuses reserved
 * characters. ToHostPath and NormalizeWindowsPath both build on its result, so they accept and
 * refuse the same inputs. ToWindowsPath works purely lexically against <prefix>/drives and touches
 * no files. The known folders are fixed Windows paths, some of them under the user that
 * LoadMachineInfo reports.
 */
#include "platform/paths.h"

#include <cctype>
#include <vector>

#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Holds the result of Parse: the drive letter and the components left after "." and ".." are
// folded.
struct ParsedPath {
  char drive;                       // upper case
  std::vector<std::string> parts;   // normalised components
};

std::optional<ParsedPath> Parse(std::string_view path) {
  // The long-path prefix only lifts a length limit; "\\?\UNC\" and device paths stay refused.
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '?' &&
      IsSeparator(path[3])) {
    path.remove_prefix(4);
  }
  if (path.size() < 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':') {
    return std::nullopt;
  }
  // An empty rest ("C:") is kept and ends up as the drive root with no parts.
  if (path.size() > 2 && !IsSeparator(path[2])) return std::nullopt;  // "C:foo" is drive-relative
  ParsedPath out{AsciiUpper(path[0]), {}};
  std::string_view rest = path.substr(2);
  // Splits on runs of either separator. For "c:/a//b\..\x" the parts go a, b, then ".." pops b,
  // then x, giving drive 'C' with [a, x].
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing left to pop would leave the drive, so the whole path is refused rather
      // than clamped at the root.
      if (out.parts.empty()) return std::nullopt;
      out.parts.pop_back();
      continue;
    }
    for (char c : part) {
      const auto u = static_cast<unsigned char>(c);
      // '\\' and '/' cannot reach this check because they split components; bytes below 0x20
      // include NUL.
      if (u < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
        return std::nullopt;
      }
    }
    out.parts.emplace_back(part);
  }
  return out;
}

}  // namespace

std::optional<fs::path> ToHostPath(std::string_view windows_path) {
  auto parsed = Parse(windows_path);
  if (!parsed) return std::nullopt;
  fs::path host = DriveFolder(parsed->drive);
  for (const auto& part : parsed->parts) host /= part;
  return host;
}

std::optional<std::string> NormalizeWindowsPath(std::string_view windows_path) {
  auto parsed = Parse(windows_path);
  if (!parsed) return std::nullopt;
  std::string out{parsed->drive, ':'};
  // A bare drive becomes "C:\" so the root always carries its separator.
  if (parsed->parts.empty()) out += '\\';
  for (const auto& part : parsed->parts) out += '\\' + part;
  return out;
}

std::optional<std::string> ToWindowsPath(const fs::path& host_path) {
  const fs::path drives = (PrefixRoot() / "drives").lexically_normal();
  const fs::path rel = host_path.lexically_normal().lexically_relative(drives);
  // A path unrelated to the drives folder gives an empty rel; one outside it starts with "..",
  // which then fails the one-letter test below.
  if (rel.empty() || rel.begin() == rel.end()) return std::nullopt;
  auto it = rel.begin();
  const std::string letter = it->string();
  // Only a single lower-case letter matches a folder that DriveFolder creates; "." (the drives
  // folder itself) and upper-case names are refused.
  if (letter.size() != 1 || !std::islower(static_cast<unsigned char>(letter[0]))) return std::nullopt;
  std::string out{AsciiUpper(letter[0]), ':'};
  bool any = false;
  for (++it; it != rel.end(); ++it) {
    const std::string part = it->string();
    if (part.empty() || part == ".") continue;
    // After lexically_normal a ".." can only lead the path, so this guards inputs that
    // normalisation could not fold.
    if (part == "..") return std::nullopt;
    out += '\\' + part;
    any = true;
  }
  // The drive folder itself maps to "C:\", not "C:".
  if (!any) out += '\\';
  return out;
}

std::string KnownFolderPath(KnownFolder folder) {
  // Reads machine.json on every call without asking for its error, so a malformed document
  // silently yields the host login name.
  const std::string user_root = "C:\\Users\\" + LoadMachineInfo().user;
  switch (folder) {
    case KnownFolder::ProgramFiles: return "C:\\Program Files";
    case KnownFolder::RoamingAppData: return user_root + "\\AppData\\Roaming";
    case KnownFolder::Temp: return user_root + "\\AppData\\Local\\Temp";
    case KnownFolder::Desktop: return user_root + "\\Desktop";
    case KnownFolder::CommonPrograms: return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    case KnownFolder::System: return "C:\\Windows\\System32";
  }
  // Reached only for a value outside the enumerators.
  return "C:\\";
}

std::optional<KnownFolder> KnownFolderByName(std::string_view name) {
  // Names are matched exactly, so "Desktop" is not found.
  if (name == "desktop") return KnownFolder::Desktop;
  if (name == "appdata") return KnownFolder::RoamingAppData;
  if (name == "temp") return KnownFolder::Temp;
  if (name == "programfiles") return KnownFolder::ProgramFiles;
  if (name == "commonprograms") return KnownFolder::CommonPrograms;
  if (name == "system") return KnownFolder::System;
  return std::nullopt;
}

}  // namespace platform
