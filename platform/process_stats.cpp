#include "platform/process_stats.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::string ProcFile(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::chrono::nanoseconds FromTicks(std::uint64_t ticks) {
  static const long per_second = [] {
    const long hz = sysconf(_SC_CLK_TCK);
    return hz > 0 ? hz : 100;
  }();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ticks * (1000000000ull / static_cast<std::uint64_t>(per_second))));
}

bool ParseUnsigned(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// "RssAnon:     1234 kB" -> bytes.
std::optional<std::uint64_t> StatusKilobytes(const std::string& line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  std::istringstream in(line.substr(key.size()));
  std::uint64_t kb = 0;
  std::string unit;
  if (!(in >> kb >> unit) || unit != "kB") return std::nullopt;
  return kb * 1024;
}

}  // namespace

std::optional<std::chrono::nanoseconds> ProcessCpuTime(pid_t pid) {
  std::ifstream in(ProcFile(pid, "stat"));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses itself: the fields
  // that follow start after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::vector<std::string> values;
  for (std::string field; fields >> field && values.size() < 13;) values.push_back(field);
  // After the name: state(1) ... utime is field 14 and stime field 15 of the whole line,
  // i.e. the 12th and 13th after the name.
  if (values.size() < 13) return std::nullopt;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  if (!ParseUnsigned(values[11], utime) || !ParseUnsigned(values[12], stime)) return std::nullopt;
  return FromTicks(utime + stime);
}

std::optional<std::uint64_t> ProcessPrivateBytes(pid_t pid) {
  std::ifstream in(ProcFile(pid, "status"));
  if (!in) return std::nullopt;
  std::optional<std::uint64_t> anon;
  std::uint64_t swap = 0;
  for (std::string line; std::getline(in, line);) {
    if (auto value = StatusKilobytes(line, "RssAnon:")) anon = value;
    if (auto value = StatusKilobytes(line, "VmSwap:")) swap = *value;
  }
  // Kernel threads have no memory lines at all.
  if (!anon) return in.eof() ? std::optional<std::uint64_t>(0) : std::nullopt;
  return *anon + swap;
}

std::string ProcessImagePath(pid_t pid) {
  std::ifstream in(ProcFile(pid, "cmdline"), std::ios::binary);
  std::string argv0;
  std::getline(in, argv0, '\0');
  if (argv0.starts_with("/")) return argv0;
  if (argv0.find('/') != std::string::npos) {
    // Relative to the folder the process was started in, as far as it is still known.
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(ProcFile(pid, "cwd"), ec);
    return ec ? argv0 : (cwd / argv0).lexically_normal().string();
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink(ProcFile(pid, "exe"), ec);
  return ec ? std::string() : exe.string();
}

std::optional<SystemTimes> ReadSystemTimesFrom(const fs::path& proc_stat) {
  std::ifstream in(proc_stat);
  std::string line;
  if (!std::getline(in, line) || !line.starts_with("cpu ")) return std::nullopt;
  std::istringstream fields(line.substr(4));
  // user nice system idle iowait irq softirq steal (guest time is inside user already)
  std::uint64_t v[8] = {};
  int read = 0;
  for (; read < 8 && fields >> v[read]; ++read) {
  }
  if (read < 4) return std::nullopt;
  SystemTimes times;
  times.user = FromTicks(v[0] + v[1]);
  times.idle = FromTicks(v[3] + v[4]);
  times.kernel = times.idle + FromTicks(v[2] + v[5] + v[6] + v[7]);
  return times;
}

std::optional<SystemTimes> ReadSystemTimes() { return ReadSystemTimesFrom("/proc/stat"); }

unsigned ProcessorCount() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace platform
