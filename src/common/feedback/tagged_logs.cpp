/*
 * Builds the ordered list of log sources a diagnosis gathers, and copies each source's log files
 * into a staging folder under a tagged name. DiagnosisLogSources turns the product's Windows
 * folders into host paths with tags. CopyTaggedLogs walks one source, keeps only collected names
 * and regular files, and hands each to CopyFileTail, which writes at most a tail of the file into
 * a new staging file. The staging folder is shared across calls and a name already there is never
 * overwritten, so the order of sources and files decides which copy wins.
 */
#include "common/feedback/tagged_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "common/base/product_settings.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace feedback {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;
// How far into the tail a line break is looked for before the cut is kept as it is.
constexpr std::size_t kLineSearch = 64 * 1024;

using Fd = platform::UniqueFd;

// Loops because write may take only part of the data. An interrupted call is retried, and a return
// of 0 counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<fs::path> Host(std::string_view windows_path) { return platform::ToHostPath(windows_path); }

void AddSource(std::vector<LogSource>& sources, std::string tag, std::string_view windows_path) {
  // A path with no host translation is dropped from the list rather than kept as a missing source.
  if (auto host = Host(windows_path)) sources.push_back({std::move(tag), std::move(*host)});
}

// Whether `path`, with every link resolved, lies inside `folder` (itself resolved).
bool ResolvesInside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  // Compares whole path components, so a folder /a/b does not contain /a/bc as a string prefix
  // check would: the component bc differs from b.
  auto f = folder.begin();
  auto t = target.begin();
  for (; f != folder.end(); ++f, ++t) {
    if (t == target.end() || *f != *t) return false;
  }
  return true;
}

// Copies `read_from` under the name the file has in its folder.
void CopyOne(std::string_view tag, const std::string& name, const fs::path& read_from, const fs::path& staging,
             int& copied) {
  if (!IsCollectedLogName(name)) return;
  const fs::path copy = staging / (std::string(tag) + name);
  std::error_code ec;
  // symlink_status makes even a dangling link at that name count as taken, so the first copy of a
  // name is kept and nothing is written through a link.
  if (fs::exists(fs::symlink_status(copy, ec))) return;
  if (CopyFileTail(read_from, copy, kLogTailBytes)) ++copied;
}

}  // namespace

bool IsFourPartVersion(std::string_view name) {
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view group = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (group.empty() || !std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups == 4;
}

bool IsCollectedLogName(std::string_view name) {
  return name.ends_with(".log") || name.ends_with(".xlog") || name.starts_with("logcatd") ||
         name.starts_with("tombstone") || name.starts_with("context_menu");
}

std::vector<LogSource> DiagnosisLogSources() {
  const base::ProductSettings& settings = base::ProductSettings::Get();
  std::vector<LogSource> sources;

  // The setup logs of every component folder, at any depth, in a fixed order.
  if (auto components = Host(settings.DataFolder() + "\\Component")) {
    std::vector<fs::path> folders;
    std::error_code ec;
    // The iterator does not follow directory links by default, so linked folders are not descended
    // into. An error ends the walk with what was found so far.
    for (auto it = fs::recursive_directory_iterator(*components, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      // Every real directory at any depth becomes a source, not only the top ones. The tag uses
      // only the last name, so two nested folders of one name share a tag.
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) folders.push_back(it->path());
    }
    // Sorting by full path makes the order, and so which copy of a shared name wins, independent
    // of the file system's listing order.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
      sources.push_back({"[setup-" + folder.filename().string() + "]", folder / "logs"});
    }
  }

  if (auto product = Host(settings.ProductFolder(base::kKindEngine))) {
    std::vector<std::string> versions;
    std::error_code ec;
    for (auto it = fs::directory_iterator(*product, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (IsFourPartVersion(name)) versions.push_back(name);
    }
    std::sort(versions.begin(), versions.end());
    for (const std::string& version : versions) sources.push_back({"[vantrel-" + version + "]", *product / version / "logs"});
  }

  AddSource(sources, "[kivo]", settings.VersionFolder(2) + "\\logs");
  AddSource(sources, "[image]", settings.VersionFolder(3) + "\\logs");
  AddSource(sources, "[aow]", settings.AppsFolder() + "\\logs");

  const std::string temp_root = base::TemporaryRoot();
  // Several files share a tag such as [temp-cef]; their staged names still differ because the file
  // name follows the tag.
  const std::pair<const char*, const char*> temp_files[] = {
      {"uninstall.log", "[temp-uninstall]"},
      {"launcher.log", "[temp-launcher]"},
      {"vantrel_install.log", "[temp-install]"},
      {"VantrelStore_dxdiag.log", "[temp-dxdiag]"},
      {"PC_ZON_SDK.log", "[temp-PC_ZON_SDK]"},
      {"VantrelVfs.exe.log", "[temp-vfs]"},
      {"context_menu_ext.dll.log", "[temp-win10menu]"},
      {"PCzonContextMenu.dll.log", "[temp-win11menu]"},
      {"silent_process.log", "[temp-silent_process]"},
      {"CEF_Vantrel.log", "[temp-cef]"},
      {"CEF_VantrelStore.log", "[temp-cef]"},
      {"CEF_VantrelAiAssistant.log", "[temp-cef]"},
      {"VantrelAiAssistant.log", "[temp-aiassistant]"},
      {"VantrelAiAssistant.log.bak", "[temp-aiassistant]"},
  };
  for (const auto& [file, tag] : temp_files) AddSource(sources, tag, temp_root + "\\" + file);

  const std::string user_temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
  AddSource(sources, "[render]", user_temp + "\\AndroidEmulator");
  AddSource(sources, "[zcmpf]", settings.DataFolder() + "\\zcmpf_data\\log");
  AddSource(sources, "[cloud_sdk]", user_temp + "\\" + std::string(kCloudGamingLogFolder));
  AddSource(sources, "[context_menu]", settings.UserFolder(9));
  return sources;
}

int CopyTaggedLogs(std::string_view tag, const fs::path& source, const fs::path& staging) {
  int copied = 0;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(source, ec);
  // A source that is itself a link is refused before anything is read, as is one whose status
  // cannot be taken.
  if (ec || !fs::exists(status) || fs::is_symlink(status)) return 0;
  if (fs::is_regular_file(status)) {
    CopyOne(tag, source.filename().string(), source, staging, copied);
    return copied;
  }
  if (!fs::is_directory(status)) return 0;

  const fs::path root = fs::canonical(source, ec);
  if (ec) return 0;
  // Which of two files of one name is "first found" must not depend on the file system:
  // the files are taken in path order.
  std::vector<std::pair<fs::path, fs::path>> files;  // as found, what to read
  // Directory links are not entered; a file link is read only when it stays inside.
  for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status entry = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_symlink(entry)) {
      if (!ResolvesInside(it->path(), root)) continue;
      // The resolved target is stored as what to read, because CopyFileTail opens with O_NOFOLLOW
      // and would refuse the link itself. The staged name still comes from the link's own name.
      fs::path target = fs::canonical(it->path(), entry_ec);
      if (!entry_ec) files.emplace_back(it->path(), std::move(target));
      continue;
    }
    if (fs::is_regular_file(entry)) files.emplace_back(it->path(), it->path());
  }
  // Pairs sort by the found path first, so among files of one name the lowest path is copied and
  // CopyOne skips the rest.
  std::sort(files.begin(), files.end());
  for (const auto& [found, read_from] : files) CopyOne(tag, found.filename().string(), read_from, staging, copied);
  return copied;
}

bool CopyFileTail(const fs::path& from, const fs::path& to, std::uint64_t tail_bytes) {
  // Not through a link, and never blocking on a pipe or device that took a log's name.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  // fstat on the opened descriptor checks the very file that will be read; a directory, pipe or
  // device fails here.
  if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // O_EXCL makes an existing staging name fail instead of being overwritten.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.Get() < 0) return false;

  std::vector<char> buffer(kCopyBlock);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  off_t offset = 0;
  bool skip_to_line = false;
  // Example: a 40 MiB log with a 32 MiB tail starts reading at 8 MiB and must then skip to a line
  // break.
  if (size > tail_bytes) {
    offset = static_cast<off_t>(size - tail_bytes);
    skip_to_line = true;
  }
  bool ok = true;
  std::uint64_t left = std::min(size, tail_bytes);  // a log still growing is taken as it was
  while (ok && left > 0) {
    // pread leaves the file position alone. The offset is tracked here, and each read asks for no
    // more than what is left of the snapshot size.
    const ssize_t n = ::pread(in.Get(), buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // A read of 0 means the file shrank after fstat; the copy ends there and still counts as a
    // success.
    if (n <= 0) break;
    offset += n;
    left -= static_cast<std::uint64_t>(n);
    const char* data = buffer.data();
    std::size_t count = static_cast<std::size_t>(n);
    if (skip_to_line) {
      skip_to_line = false;
      // Only the first block is trimmed. If a line break lies within its first 64 KiB, say at
      // index 99, those 100 bytes are dropped and the remaining 1048476 bytes of a full block are
      // written; otherwise the block is written whole.
      const std::size_t search = std::min(count, kLineSearch);
      const char* newline = std::find(data, data + search, '\n');
      if (newline != data + search) {
        count -= static_cast<std::size_t>(newline + 1 - data);
        data = newline + 1;
      }
    }
    ok = WriteAll(out.Get(), data, count);
  }
  // A failed copy removes its partial output, so nothing half-written stays staged under that
  // name.
  if (!ok) {
    std::error_code ec;
    fs::remove(to, ec);
  }
  return ok;
}

}  // namespace feedback
