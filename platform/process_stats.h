#pragma once
// What the process list and the system say about processor time and memory, read from
// /proc: the figures a diagnosis reports for the product's running programs.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// User plus kernel processor time the process has used so far; nullopt when it is gone
// or unreadable.
std::optional<std::chrono::nanoseconds> ProcessCpuTime(pid_t pid);

// The process's private memory: anonymous resident pages plus what of it is swapped out
// (RssAnon + VmSwap of /proc/<pid>/status), the nearest to what Windows counts as a
// process's private bytes. nullopt when the process is gone or unreadable.
std::optional<std::uint64_t> ProcessPrivateBytes(pid_t pid);

// The path the process was started from: argv[0] when it names a path (a relative one
// taken from the process's current folder), else the /proc/<pid>/exe link (for a script
// that is its interpreter). Empty when unreadable.
std::string ProcessImagePath(pid_t pid);

// Processor time of the whole system since boot, split as Windows splits it: `kernel`
// includes `idle`.
struct SystemTimes {
  std::chrono::nanoseconds idle{0};
  std::chrono::nanoseconds kernel{0};
  std::chrono::nanoseconds user{0};
};

// From the "cpu" line of /proc/stat (idle + iowait count as idle; system, irq, softirq
// and steal as kernel; user and nice as user). nullopt when it cannot be read.
std::optional<SystemTimes> ReadSystemTimes();
// The same from a given file, for tests.
std::optional<SystemTimes> ReadSystemTimesFrom(const std::filesystem::path& proc_stat);

// Online processors, at least 1.
unsigned ProcessorCount();

}  // namespace platform
