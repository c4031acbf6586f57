/*
 * Finds processes by name by scanning the all-digit entries of /proc and reading a name for each
 * one. The name comes from the first argument in its cmdline or, when that is empty, from its exe
 * link. The file also reports this program's own executable path and whether it runs elevated.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::string BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Takes the last path component of argv[0], so cmdline "/usr/bin/foo" followed by a NUL and "-x"
// yields "foo". An empty cmdline falls back to the exe link, and an unreadable link gives an empty
// name that matches nothing.
std::string ProcessName(const std::string& pid_dir) {
  std::ifstream in(pid_dir + "/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(in, argv0, '\0');
  if (!argv0.empty()) return BaseName(argv0);
  std::error_code ec;
  const fs::path exe = fs::read_symlink(pid_dir + "/exe", ec);
  return ec ? std::string() : BaseName(exe.string());
}

}  // namespace

std::vector<pid_t> FindProcessesByName(std::string_view name) {
  std::vector<pid_t> found;
  if (name.empty()) return found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = readdir(proc)) {
    const std::string_view d(entry->d_name);
    // Only all-digit entries are process folders; names such as "self" are skipped.
    if (d.empty() || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (EqualsNoCase(ProcessName("/proc/" + std::string(d)), name)) {
      found.push_back(static_cast<pid_t>(std::stol(std::string(d))));
    }
  }
  closedir(proc);
  std::sort(found.begin(), found.end());
  return found;
}

fs::path ModuleFileName() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

bool IsTokenElevated() { return LoadMachineInfo().elevated; }

}  // namespace platform
