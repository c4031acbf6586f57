#pragma once
// The installer log: one file, "vantrel_install.log" in the temporary root, written by a
// single writer thread. Callers only format and enqueue; lines logged while the log is
// not started are dropped.

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// Starts the log in the product's temporary root (once; a second call while running does
// nothing). False when the file cannot be opened; logging then stays off.
bool LogStart();
// Same in a given host folder (the folder is created; a non-folder there is removed).
bool LogStartIn(const std::filesystem::path& host_folder);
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

}  // namespace base

// Logs with the calling function's name: LOG("install version: {}", version). Inside a
// lambda that name is "operator()"; call base::Log with the enclosing name there.
#define LOG(...) ::base::Log(__func__, __VA_ARGS__)
