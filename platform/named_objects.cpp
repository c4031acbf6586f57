/*
 * Resolves Windows-style object names to files in per-namespace folders under the prefix.
 * SplitObjectName removes a "Global\" or "Local\" prefix, and ObjectFileName turns the remaining
 * bare name into an escaped file name. NamedObjectFolder creates <prefix>/objects/global, shared
 * and sticky, or objects/local-<euid>, private to the effective user. It checks the folder's type,
 * owner and mode before returning it, and returns nullopt with *error set when a check fails.
 */
#include "platform/named_objects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/prefix.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Only ASCII letters are folded, so the namespace prefixes match in any case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// mkdir that tolerates an existing entry (checked by the caller with lstat).
bool MakeFolder(const fs::path& path, mode_t mode, std::string* error) {
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
  return SetError(error, fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
}

}  // namespace

ObjectName SplitObjectName(std::string_view full_name) {
  // "global\Foo" gives {true, "Foo"}, "LOCAL\Foo" gives {false, "Foo"}, and "Foo" stays whole in
  // the local namespace.
  if (StartsWithNoCase(full_name, "Global\\")) return {true, std::string(full_name.substr(7))};
  if (StartsWithNoCase(full_name, "Local\\")) return {false, std::string(full_name.substr(6))};
  return {false, std::string(full_name)};
}

std::optional<fs::path> NamedObjectFolder(bool global, std::string* error) {
  const fs::path root = PrefixRoot();
  std::error_code ec;
  // A failure here is not reported; the mkdir below then fails and reports it.
  fs::create_directories(root, ec);
  const fs::path objects = root / "objects";
  if (!MakeFolder(objects, 0755, error)) return std::nullopt;

  const uid_t uid = geteuid();
  const fs::path folder = global ? objects / "global" : objects / fmt::format("local-{}", uid);
  const bool created = mkdir(folder.c_str(), global ? 01777 : 0700) == 0;
  if (!created && errno != EEXIST) {
    SetError(error, fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
    return std::nullopt;
  }
  struct stat st {};
  // lstat does not follow links, so a symlink in the folder's place fails the folder check.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetError(error, fmt::format("{} is not a folder", folder.string()));
    return std::nullopt;
  }
  if (global) {
    // mkdir's mode went through the umask; others must be able to add their objects.
    if (created || (st.st_uid == uid && (st.st_mode & 07777) != 01777)) chmod(folder.c_str(), 01777);
    return folder;
  }
  // A local folder owned by another user is refused. Otherwise any group or other permission bits
  // are removed, for example 0755 becomes 0700.
  if (st.st_uid != uid) {
    SetError(error, fmt::format("{} belongs to another user", folder.string()));
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    SetError(error, fmt::format("cannot restrict {}: {}", folder.string(), std::strerror(errno)));
    return std::nullopt;
  }
  return folder;
}

std::string ObjectFileName(std::string_view bare_name, std::string_view suffix) {
  std::string out;
  out.reserve(bare_name.size() + suffix.size());
  for (unsigned char c : bare_name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // Bytes are escaped as uppercase hex: "My Mutex" becomes "My%20Mutex" before the suffix is
      // appended.
      out += fmt::format("%{:02X}", c);
    }
  }
  out += suffix;
  // "." and ".." can only come out of an empty suffix; refuse them with over-long names.
  if (out.size() > 255 || out.empty() || out == "." || out == "..") return {};
  return out;
}

}  // namespace platform
