/*
 * Keeps small machine-wide stores as files under the prefix's system folder. The clipboard text
 * and the firewall rules are replaced whole through WriteFileAtomically. Firewall changes also
 * hold an exclusive flock on a separate lock file around their load-modify-save, while readers
 * load without it. Shell notifications are appended as JSON lines, and the event-log export runs
 * journalctl into a temporary file beside the target, renaming it onto the target only after a
 * clean exit.
 */
#include "platform/system_stores.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/json_read.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/process_spawn.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

fs::path SystemFolder() {
  fs::path folder = PrefixRoot() / "system";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

// A temporary name next to `target`, unique within the machine.
fs::path TempPathFor(const fs::path& target) {
  // The process id separates processes and the counter separates calls within one: for "log.txt",
  // ".log.txt.tmp-4242-0" and then "-1". Staying in the target's folder keeps the later rename on
  // one file system.
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         fmt::format(".{}.tmp-{}-{}", target.filename().string(), getpid(), counter.fetch_add(1));
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Holds system/firewall.lock exclusively while alive.
class FirewallLock {
 public:
  FirewallLock() {
    // O_CREAT makes the lock file on first use. The lock belongs to this descriptor and is
    // released when the destructor closes it; O_CLOEXEC keeps spawned children from holding it.
    fd_ = open((SystemFolder() / "firewall.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    int rc;
    // Retries when a signal interrupts the wait; any other failure leaves held() false.
    do {
      rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FirewallLock() {
    if (fd_ >= 0) close(fd_);
  }
  FirewallLock(const FirewallLock&) = delete;
  FirewallLock& operator=(const FirewallLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

fs::path FirewallFile() { return SystemFolder() / "firewall.json"; }

// The rules object; an absent file is an empty store, a malformed one nullopt.
std::optional<nlohmann::json> LoadFirewall() {
  std::error_code ec;
  // An exists error also counts as absent, so the first add starts from an empty object.
  if (!fs::exists(FirewallFile(), ec)) return nlohmann::json::object();
  const auto text = ReadWholeFile(FirewallFile());
  if (!text) return std::nullopt;
  auto rules = ParseJsonOrDiscarded(*text);
  if (rules.is_discarded() || !rules.is_object()) return std::nullopt;
  // Every rule is checked here for a string application. The get<std::string>() calls in
  // FirewallFindRule and FirewallRules depend on this check.
  for (const auto& [name, rule] : rules.items()) {
    if (!rule.is_object() || !rule.contains("application") || !rule["application"].is_string()) {
      return std::nullopt;
    }
  }
  return rules;
}

bool SaveFirewall(const nlohmann::json& rules) { return WriteFileAtomically(FirewallFile(), rules.dump()) == 0; }

std::optional<fs::path> MapTarget(std::string_view path) {
  // A leading slash is taken as a host path as it stands, and a drive-letter path such as
  // "C:\logs\app.txt" goes through ToHostPath. Relative paths are refused.
  if (path.starts_with("/")) return fs::path(path);
  if (path.size() >= 2 && path[1] == ':') return ToHostPath(path);
  return std::nullopt;
}

// The start of a "timediff(@SystemTime) <= N" bound, as seconds since the epoch.
std::optional<long long> QuerySince(std::string_view query) {
  const auto at = query.find("timediff(@SystemTime)");
  if (at == std::string_view::npos) return std::nullopt;
  const auto le = query.find("<=", at);
  if (le == std::string_view::npos) return std::nullopt;
  // from_chars accepts no leading blanks, so the spaces after "<=" are skipped first.
  std::size_t pos = le + 2;
  while (pos < query.size() && query[pos] == ' ') ++pos;
  long long ms = 0;
  const auto [end, ec] = std::from_chars(query.data() + pos, query.data() + query.size(), ms);
  if (ec != std::errc() || end == query.data() + pos || ms < 0) return std::nullopt;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Milliseconds are truncated to seconds: with "<= 86400000", the start is now minus 86400
  // seconds.
  return now - ms / 1000;
}

}  // namespace

bool SetClipboardText(std::string_view text) { return WriteFileAtomically(SystemFolder() / "clipboard.txt", text) == 0; }

std::optional<std::string> GetClipboardText() {
  auto text = ReadWholeFile(SystemFolder() / "clipboard.txt");
  // An empty file reads the same as a missing one.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

bool FirewallAddRule(std::string_view name, std::string_view program_path) {
  // The lock spans load and save, so two adders cannot both read the old store and drop each
  // other's rule. Assigning the entry replaces it whole, dropping any other fields it had.
  FirewallLock lock;
  if (!lock.held()) return false;
  auto rules = LoadFirewall();
  if (!rules) return false;
  (*rules)[std::string(name)] = {{"application", std::string(program_path)}, {"enabled", true}};
  return SaveFirewall(*rules);
}

bool FirewallRemoveRule(std::string_view name) {
  FirewallLock lock;
  if (!lock.held()) return false;
  auto rules = LoadFirewall();
  // An absent name returns false without rewriting the file.
  if (!rules || rules->erase(std::string(name)) == 0) return false;
  return SaveFirewall(*rules);
}

std::optional<std::string> FirewallFindRule(std::string_view name) {
  const auto rules = LoadFirewall();  // the file is replaced atomically: no lock needed
  if (!rules) return std::nullopt;
  const auto it = rules->find(std::string(name));
  if (it == rules->end()) return std::nullopt;
  return (*it)["application"].get<std::string>();
}

std::optional<std::vector<FirewallRule>> FirewallRules() {
  const auto rules = LoadFirewall();
  if (!rules) return std::nullopt;
  std::vector<FirewallRule> out;
  for (const auto& [name, rule] : rules->items()) {
    FirewallRule r;
    r.name = name;
    r.application = rule["application"].get<std::string>();
    // A rule without "enabled" counts as enabled; rules come out in the JSON object's key order.
    r.enabled = rule.value("enabled", true);
    out.push_back(std::move(r));
  }
  return out;
}

bool ShellChangeNotify(std::uint32_t event, std::uint32_t flags) {
  const std::string line =
      nlohmann::json{{"event", event}, {"flags", flags}, {"pid", static_cast<long>(getpid())}}.dump() + "\n";
  const int fd = open((SystemFolder() / "shell_notifications.jsonl").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One short write with O_APPEND: lines of processes notifying at once never interleave.
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  close(fd);
  // A short write counts as a failure.
  return written == static_cast<ssize_t>(line.size());
}

std::vector<ShellNotification> ShellNotifications() {
  std::vector<ShellNotification> out;
  std::ifstream in(SystemFolder() / "shell_notifications.jsonl");
  for (std::string line; std::getline(in, line);) {
    const auto j = ParseJsonOrDiscarded(line);
    if (!j.is_object()) continue;
    try {
      // at() throws for a missing field and get() throws for a wrong type, so such lines are
      // skipped like unparsable ones. A missing file gives an empty list.
      out.push_back({j.at("event").get<std::uint32_t>(), j.at("flags").get<std::uint32_t>(), j.at("pid").get<long>()});
    } catch (const nlohmann::json::exception&) {
    }
  }
  return out;
}

int ExportEventLog(std::string_view channel, std::string_view query, std::string_view target_file) {
  std::vector<std::string> argv = {"journalctl", "--no-pager", "--quiet", "--output=short-iso"};
  // "Application" adds no journal flag, so journalctl reads everything this user may read.
  if (channel == "System") {
    argv.emplace_back("--system");
  } else if (channel != "Application") {
    return kErrorChannelNotFound;
  }
  if (const auto since = QuerySince(query)) argv.push_back(fmt::format("--since=@{}", *since));

  const auto target = MapTarget(target_file);
  // A target that ends in a separator has no file name to write to.
  if (!target || target->filename().empty()) return kErrorFileNotFound;
  const auto journalctl = FindOnPath("journalctl");
  if (!journalctl) return kErrorFileNotFound;

  SpawnRequest request;
  request.program = *journalctl;
  request.argv = std::move(argv);
  // journalctl writes into the temporary file; the target is touched only by the rename below.
  request.stdout_file = TempPathFor(*target);
  const SpawnResult started = Spawn(request);
  if (started.pid < 0) {
    std::error_code ec;
    // Every failure path removes the temporary file, so no partial export is left behind.
    fs::remove(*request.stdout_file, ec);
    return started.error;
  }
  const int code = WaitForChild(started.pid, -1);
  std::error_code ec;
  if (code != 0 || !fs::exists(*request.stdout_file, ec)) {
    fs::remove(*request.stdout_file, ec);
    // A zero exit that produced no output file is reported as kErrorFileNotFound.
    return code != 0 ? code : kErrorFileNotFound;
  }
  fs::rename(*request.stdout_file, *target, ec);
  if (ec) {
    fs::remove(*request.stdout_file, ec);
    // A rename error is turned into a start error code from its errno value.
    return StartErrorCode(ec.value());
  }
  return 0;
}

}  // namespace platform
