#pragma once
// The report client's own log, "brevox_report.log" beside the running program. It exists
// only in debug mode: until the client is started in debug mode nothing is queued and no
// file is made. One writer thread does the file work; callers only queue.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace brevox {

enum LogLevel : int { kLogInfo = 1, kLogWarn = 2, kLogError = 3 };

inline constexpr std::uintmax_t kSdkLogRotateBytes = 8u * 1024 * 1024;

struct SdkLogRecord {
  int level = kLogInfo;
  std::string file;
  std::string function;
  int line = 0;
  std::uint64_t thread_id = 0;
  std::int64_t time_ms = 0;  // local wall-clock time, milliseconds since 1970
  std::string message;
};

// "2024-05-31 14:02:07:045 [tid=1234][Info][file.cpp:Function@:42] message\n".
std::string FormatSdkLogLine(const SdkLogRecord& record);

// Milliseconds since 1970 UTC, the time of records and events.
std::int64_t NowMs();

// One log file with its writer thread. Rotation: after a batch that leaves the file above
// 8 MiB, the file becomes "<name>.bak" (replacing an older copy) and a new one starts.
class SdkLogWriter {
 public:
  explicit SdkLogWriter(std::filesystem::path file);
  ~SdkLogWriter();  // Stop()
  SdkLogWriter(const SdkLogWriter&) = delete;
  SdkLogWriter& operator=(const SdkLogWriter&) = delete;

  void Write(SdkLogRecord record);
  // Writes the " End..." line, drains the queue and joins the writer. Later records are
  // dropped.
  void Stop();

 private:
  void Run();
  void WriteBatch(std::vector<SdkLogRecord>& batch);
  void RotateIfLarge();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<SdkLogRecord> queue_;
  bool stopping_ = false;
  std::FILE* out_ = nullptr;
  std::thread writer_;
};

// The process's log: on after EnableSdkLog(true), off otherwise.
void EnableSdkLog(bool enabled);
bool SdkLogEnabled();
// Stops the process's writer (end line, join); the log stays off afterwards until enabled
// again.
void StopSdkLog();
// Host path of the process's log file: the running program's folder + "brevox_report.log".
std::filesystem::path SdkLogPath();

void SdkLog(int level, const char* file, const char* function, int line, std::string message);

}  // namespace brevox

#define BX_LOG(level, ...)                                                                        \
  do {                                                                                            \
    if (::brevox::SdkLogEnabled())                                                                \
      ::brevox::SdkLog(level, __FILE__, __func__, __LINE__, fmt::format(__VA_ARGS__));            \
  } while (0)
