/*
 * Path checks for archive entries under a root folder. One is a lexical test that a name stays
 * relative. The others walk the disk component by component to follow or detect symbolic links,
 * joining root with '/'-separated parts and undoing ".." against the parts walked so far.
 */
#include "kits/archive/module/entry_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <deque>

namespace vantrel_archive {

namespace {

constexpr int kMaxLinkHops = 40;  // what the kernel allows before ELOOP

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Join(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& part : parts) {
    path += '/';
    path += part;
  }
  return path;
}

// readlink neither NUL-terminates nor reports truncation, so a result that fills the whole buffer
// may be cut and is retried with twice the room.
bool ReadLink(const std::string& path, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

// Lexical only. It refuses empty names, a leading '/' or '\', a drive prefix such as "C:", and any
// ".." component, splitting on both separators. So "a\..\b" is refused, while "./a" passes.
bool IsSafeRelativeName(std::string_view name) {
  if (name.empty() || IsSeparator(name.front())) return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Splits on '/' only and drops empty and "." parts, so "a//./b/" gives {"a", "b"}.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Link "d/l" with target "../x" queues d, .., x and resolves to "x", which is inside. Target
// "../../x" pops d and then finds nothing left to pop, so it is refused.
bool SymlinkStaysInside(const std::string& root, std::string_view link_name,
                        std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Walk from root: first the folders holding the link, then the link's text. Every
  // component that is a link on disk is replaced by its own text, as the kernel would.
  std::vector<std::string> link_parts = SplitPath(link_name);
  if (link_parts.empty()) return false;
  link_parts.pop_back();
  std::deque<std::string> pending(link_parts.begin(), link_parts.end());
  for (std::string& part : SplitPath(target)) pending.push_back(std::move(part));

  std::vector<std::string> resolved;
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (resolved.empty()) return false;
      resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(part));
    const std::string path = Join(root, resolved);
    struct stat st {};
    // A missing component is kept as a plain name; only an existing link is expanded.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    std::string text;
    if (++hops > kMaxLinkHops || !ReadLink(path, text) || text.empty() || text.front() == '/')
      return false;
    // The link's text replaces it at the front of the queue and resolves from the folder that
    // holds the link.
    resolved.pop_back();
    std::vector<std::string> inner = SplitPath(text);
    pending.insert(pending.begin(), inner.begin(), inner.end());
  }
  return true;
}

bool PathHasNoSymlink(const std::string& root, std::string_view name) {
  std::vector<std::string> walked;
  for (std::string& part : SplitPath(name)) {
    walked.push_back(std::move(part));
    struct stat st {};
    if (lstat(Join(root, walked).c_str(), &st) != 0) return true;  // nothing further exists
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

// Removes path and then each parent with rmdir while strictly below root. It stops at the first
// failure other than not-a-folder or missing, such as a non-empty folder. With root "/out" and
// path "/out/a/b", it tries "/out/a/b" and then "/out/a".
void RemoveEmptyFolders(const std::string& root, const std::string& path) {
  std::string current = path;
  while (current.size() > root.size() + 1 && current.compare(0, root.size() + 1, root + "/") == 0) {
    if (rmdir(current.c_str()) != 0 && errno != ENOTDIR && errno != ENOENT) return;
    current.resize(current.rfind('/'));
  }
}

}  // namespace vantrel_archive
