#pragma once
// The installer log: one file, "vantrel_install.log" in the temporary root, written by a
// single writer thread. Callers only format and enqueue; lines logged while the log is
// not started are dropped.
//
// Bounds. The file never grows past kLogMaxBytes through this log (the crash handler's
// own lines come on top). A run that finds the file at half the bound or more first moves
// it to "vantrel_install.log.old", replacing an older one, so a run always has room and
// the log takes at most twice the bound on disk. When the file reaches the bound, one
// line says so, later lines are dropped and counted, and the count is written when the
// log ends. Lines waiting for the writer take at most kLogMaxQueuedBytes of memory; past
// that they are dropped and counted, and the count is written once the writer catches up.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

// "[05-31 14:02:07.045]" in local time.
std::string LogTimeStamp();

// One log line without its line feed, from the stamp of LogTimeStamp():
// "[05-31 14:02:07.045] [<thread id>.<process id>][<function>]: <message>".
std::string FormatLogLine(std::string_view stamp, std::uint64_t thread_id, std::uint64_t process_id,
                          std::string_view function, std::string_view message);

inline constexpr std::uintmax_t kLogMaxBytes = 8u << 20;
inline constexpr std::size_t kLogMaxQueuedBytes = 4u << 20;

struct LogBounds {
  std::uintmax_t file_bytes = kLogMaxBytes;
  std::size_t queued_bytes = kLogMaxQueuedBytes;
};

// Starts the log in the product's temporary root (once; a second call while running does
// nothing). False when the file cannot be opened; logging then stays off.
bool LogStart();
// Same in a given host folder (the folder is created; a non-folder there is removed),
// with the given bounds.
bool LogStartIn(const std::filesystem::path& host_folder, LogBounds bounds = {});
// Writes the end banner, drains the queue, stops the writer and closes the file.
void LogEnd();
bool LogEnabled();
// Host path of the open log file (empty when not started).
std::filesystem::path LogFilePath();

// Enqueues one already formatted message under the caller's function name.
void LogMessage(std::string_view function, std::string message);

// Waits up to `limit` until every line queued so far is in the file (before a process
// that is about to die takes the queue with it). False on time-out, and at once on the
// writer thread itself.
bool LogFlush(std::chrono::milliseconds limit);

// True while this thread is inside the log's own locked section: code that can run there
// (an observer of thrown exceptions) must not log then.
bool LogBusyOnThisThread();

template <typename... Args>
void Log(std::string_view function, fmt::format_string<Args...> format, Args&&... args) {
  if (!LogEnabled()) return;
  LogMessage(function, fmt::format(format, std::forward<Args>(args)...));
}

// For lines that outside input can cause at any rate (a peer's bad messages): at most
// `burst` lines in each `period`; the lines held back are counted, and the count is
// logged as a line of its own before the next line let through (or by TakeHeldBack).
class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  LogLimiter(std::size_t burst, Clock::duration period) : burst_(burst), period_(period) {}

  // Whether a line may go now; when it may, *held_back takes (and clears) the count of
  // lines held back before it.
  bool Allow(std::uint64_t* held_back);
  // The lines held back so far (cleared).
  std::uint64_t TakeHeldBack();

 private:
  std::mutex mutex_;
  const std::size_t burst_;
  const Clock::duration period_;
  Clock::time_point window_start_{};
  std::size_t in_window_ = 0;
  std::uint64_t held_back_ = 0;
};

template <typename... Args>
void LogLimited(LogLimiter& limiter, std::string_view function, fmt::format_string<Args...> format, Args&&... args) {
  if (!LogEnabled()) return;
  std::uint64_t held_back = 0;
  if (!limiter.Allow(&held_back)) return;
  if (held_back != 0) LogMessage(function, fmt::format("{} similar line(s) held back", held_back));
  LogMessage(function, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace base

// Logs with the calling function's name: LOG("install version: {}", version). Inside a
// lambda that name is "operator()"; call base::Log with the enclosing name there.
#define LOG(...) ::base::Log(__func__, __VA_ARGS__)
// The same through a LogLimiter: LOG_LIMITED(limiter, "dropped: {}", reason).
#define LOG_LIMITED(limiter, ...) ::base::LogLimited(limiter, __func__, __VA_ARGS__)
