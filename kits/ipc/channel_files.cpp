/*
 * Builds, parses and lists the socket file names of channel receivers. ReceiverFilePrefix passes
 * the channel name through platform::ObjectFileName with "@" as its ending. NewReceiverFileName
 * appends the pid, a token and the suffix to that prefix. ReceiverPid reads the same layout back,
 * and ListReceiverFiles uses it as the filter for each directory entry. An empty name yields an
 * empty prefix, so every function here answers empty or nullopt for it.
 */
#include "kits/ipc/channel_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "platform/named_objects.h"

namespace ipc {

namespace {
constexpr std::string_view kSuffix = ".chan";
}

std::string ReceiverFilePrefix(std::string_view name) {
  if (name.empty()) return {};
  std::string escaped = platform::ObjectFileName(name, "@");
  return escaped;
}

std::string NewReceiverFileName(std::string_view name, pid_t pid, std::uint64_t token) {
  const std::string prefix = ReceiverFilePrefix(name);
  if (prefix.empty()) return {};
  // For example, pid 4321 and token 255 give "<prefix>4321-00000000000000ff.chan"; {:016x}
  // zero-pads to exactly the 16 lower-case hex digits ReceiverPid requires.
  std::string file = fmt::format("{}{}-{:016x}{}", prefix, pid, token, kSuffix);
  // Names over 255 bytes are refused as empty rather than cut, since a cut would lose the token or
  // the suffix.
  if (file.size() > 255) return {};
  return file;
}

std::optional<pid_t> ReceiverPid(std::string_view file_name, std::string_view name) {
  const std::string prefix = ReceiverFilePrefix(name);
  if (prefix.empty() || !file_name.starts_with(prefix) || !file_name.ends_with(kSuffix)) return std::nullopt;
  // The prefix ends in '@' and the suffix holds none, so the two cannot overlap and this length
  // never underflows.
  std::string_view rest = file_name.substr(prefix.size(), file_name.size() - prefix.size() - kSuffix.size());
  const auto dash = rest.find('-');
  // The pid digits hold no '-', so the first dash is the separator; a dash at 0 means there are no
  // digits.
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  // from_chars must consume every character before the dash, so "12x-..." fails, and pid 0 is
  // refused.
  if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
  const std::string_view token = rest.substr(dash + 1);
  if (token.size() != 16) return std::nullopt;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return pid;
}

std::vector<std::string> ListReceiverFiles(int folder_fd, std::string_view name) {
  std::vector<std::string> files;
  // fdopendir takes over its descriptor and closedir closes it, so a fresh descriptor for "." is
  // opened and folder_fd stays open for the caller.
  const int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return files;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return files;
  }
  while (const dirent* entry = readdir(dir)) {
    if (ReceiverPid(entry->d_name, name)) files.emplace_back(entry->d_name);
  }
  closedir(dir);
  // Sorting makes the result independent of the order readdir returns entries in.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace ipc
