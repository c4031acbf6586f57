/*
 * Starts programs, URLs and documents for Windows-style callers and turns the outcome into Windows
 * exit or error codes. LaunchResolved is the shared path. It sends URLs to OpenWithShell, resolves
 * the program through MapPath or PATH, routes folders and non-executable files to OpenWithShell,
 * and otherwise builds a SpawnRequest from the Windows-split arguments and an optional mapped
 * working folder. Run starts the request and either waits through WaitForChild or hands the pid to
 * ForgetChild. The public entry points differ only in the wait limit, the user the child runs as,
 * and whether the program is resolved before LaunchResolved sees it.
 */
#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "platform/cmdline_split.h"
#include "platform/paths.h"
#include "platform/process_spawn.h"
#include "platform/text.h"
#include "platform/user_account.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

bool IsWindowsPath(std::string_view path) {
  // A drive prefix or a leading "\\" marks a Windows path; UNC forms then reach ToHostPath, which
  // refuses them.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return true;
  return path.starts_with("\\\\");
}

// Host path of a Windows or absolute host path; nullopt for anything else.
std::optional<fs::path> MapPath(std::string_view path) {
  // Absolute host paths are used as given, without mapping or normalisation.
  if (path.starts_with("/")) return fs::path(path);
  if (IsWindowsPath(path)) return ToHostPath(path);
  return std::nullopt;
}

bool IsExecutableFile(const fs::path& path) {
  struct stat st {};
  // stat follows symlinks, and access checks with the real user and group ids, not the effective
  // ones.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Windows decides by extension what is a program; a file with one of these runs even
// when its execute bit is missing (the start then fails with access denied instead of
// handing a program to a document viewer).
bool HasProgramExtension(const fs::path& path) {
  const std::string ext = AsciiLower(path.extension().string());
  return ext == ".exe" || ext == ".com" || ext == ".bat" || ext == ".cmd";
}

// Runs an already resolved program and waits as asked.
int Run(SpawnRequest request, int timeout_ms, bool wait) {
  const SpawnResult started = Spawn(request);
  // A negative pid means the start failed, and started.error is returned as the result.
  if (started.pid < 0) return started.error;
  if (!wait) {
    // Not waiting reports 0 at once and leaves the finished child to ForgetChild.
    ForgetChild(started.pid);
    return 0;
  }
  return WaitForChild(started.pid, timeout_ms);
}

int LaunchResolved(std::string_view program, std::string_view arguments, std::string_view working_folder,
                   int timeout_ms, bool wait, std::optional<SpawnUser> user) {
  if (LooksLikeUrl(program)) return OpenWithShell(program, wait);
  const auto host = ResolveProgram(program);
  if (!host) return kErrorFileNotFound;
  std::error_code ec;
  const auto status = fs::status(*host, ec);
  if (ec || !fs::exists(status)) return kErrorFileNotFound;
  // A file with a program extension but no execute bit is still spawned, so its failure comes back
  // as a start error instead of opening a viewer.
  if (fs::is_directory(status) || (!IsExecutableFile(*host) && !HasProgramExtension(*host))) {
    return OpenWithShell(host->string(), wait);
  }

  SpawnRequest request;
  request.program = *host;
  // argv[0] is the resolved host path, not the name the caller gave.
  request.argv.push_back(host->string());
  for (auto& argument : SplitCommandLine(arguments)) request.argv.push_back(std::move(argument));
  if (!working_folder.empty()) {
    const auto folder = MapPath(working_folder);
    // A working folder that cannot be mapped (for example, a relative one) or is not a directory
    // gives kErrorDirectory before anything starts.
    if (!folder || !fs::is_directory(*folder, ec)) return kErrorDirectory;
    request.working_folder = *folder;
  }
  request.user = std::move(user);
  return Run(std::move(request), timeout_ms, wait);
}

// The invoking user of a root process started through sudo or pkexec.
std::optional<SpawnUser> InvokingUser() {
  // Only a root process has an invoking user to drop to.
  if (geteuid() != 0) return std::nullopt;
  for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
    const char* text = std::getenv(variable);
    if (!text || !*text) continue;
    std::string_view value(text);
    unsigned long uid = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), uid);
    // The value must be entirely digits; uid 0 is skipped, so sudo from root keeps the child as
    // root.
    if (ec != std::errc() || end != value.data() + value.size() || uid == 0) continue;
    const auto account = LookUpUser(static_cast<uid_t>(uid));
    SpawnUser user;
    user.uid = static_cast<uid_t>(uid);
    // Without an account entry, the gid falls back to the uid's number and the name to its digits.
    user.gid = account ? account->gid : static_cast<gid_t>(uid);
    user.name = account && !account->name.empty() ? account->name : std::to_string(uid);
    user.home = account && !account->home.empty() ? account->home : "/";
    // SUDO_GID is consulted only with SUDO_UID and, when valid, overrides the account's primary
    // group.
    if (std::string_view(variable) == "SUDO_UID") {
      if (const char* gid_text = std::getenv("SUDO_GID"); gid_text && *gid_text) {
        std::string_view g(gid_text);
        unsigned long gid = 0;
        const auto [gend, gec] = std::from_chars(g.data(), g.data() + g.size(), gid);
        if (gec == std::errc() && gend == g.data() + g.size()) user.gid = static_cast<gid_t>(gid);
      }
    }
    return user;
  }
  return std::nullopt;
}

}  // namespace

bool LooksLikeUrl(std::string_view target) {
  const auto colon = target.find(':');
  // The scheme needs at least two characters, so a colon at index 0 or 1 never makes a URL: "ab:x"
  // matches, "C:x" does not.
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(target[i]);
    if (!std::isalnum(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

std::optional<fs::path> FindOnPath(std::string_view name) {
  // Names with '/' are refused so that a relative path is never searched under each PATH folder.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  // An unset PATH uses a fixed default list; a set but empty PATH yields only empty entries, so
  // nothing is found.
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto sep = rest.find(':');
    const std::string_view dir = rest.substr(0, sep);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / fs::path(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> ResolveProgram(std::string_view program) {
  if (program.empty()) return std::nullopt;
  if (auto mapped = MapPath(program)) return mapped;
  // A relative name with separators, such as "bin\x" or "a/b", resolves to nothing.
  if (program.find_first_of("/\\") == std::string_view::npos) return FindOnPath(program);
  return std::nullopt;
}

int LaunchProgram(std::string_view program, std::string_view arguments, bool wait,
                  std::string_view working_folder, int /*show*/) {
  return LaunchResolved(program, arguments, working_folder, -1, wait, std::nullopt);
}

int LaunchWithTimeout(std::string_view program, std::string_view arguments) {
  return LaunchResolved(program, arguments, {}, kLaunchTimeoutMs, true, std::nullopt);
}

int LaunchDeElevated(std::string_view program, std::string_view arguments) {
  const auto host = ResolveProgram(program);
  std::error_code ec;
  if (!host || !fs::exists(*host, ec)) return kErrorFileNotFound;
  // Passes the resolved host path, which LaunchResolved maps again as an absolute path. Because
  // the program is resolved first, a URL given here fails as not found.
  return LaunchResolved(host->string(), arguments, {}, kLaunchTimeoutMs, true, InvokingUser());
}

int RegisterLibrary(std::string_view library_path, bool unregister) {
  const auto regsvr = FindOnPath("regsvr32");
  if (!regsvr) return kErrorFileNotFound;
  SpawnRequest request;
  request.program = *regsvr;
  // argv[0] is the bare name, not the resolved path; library_path is passed without mapping.
  request.argv = {"regsvr32", "/s"};
  if (unregister) request.argv.push_back("/u");
  request.argv.emplace_back(library_path);
  return Run(std::move(request), -1, true);
}

int OpenWithShell(std::string_view target, bool wait) {
  // An empty target is refused here, before xdg-open is searched on PATH.
  if (target.empty() || target.front() == '-') return kErrorInvalidParameter;
  std::string argument(target);
  // URLs pass through untouched; anything else must be a Windows or absolute host path, or it
  // counts as not found.
  if (!LooksLikeUrl(target)) {
    const auto host = MapPath(target);
    if (!host) return kErrorFileNotFound;
    argument = host->string();
  }
  const auto opener = FindOnPath("xdg-open");
  if (!opener) return kErrorNoAssociation;
  SpawnRequest request;
  request.program = *opener;
  // Passes the target as one argv element, so spaces or quotes in it are never split.
  request.argv = {"xdg-open", std::move(argument)};
  return Run(std::move(request), -1, wait);
}

}  // namespace platform
