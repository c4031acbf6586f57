#include "common/base/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "common/base/product_settings.h"
#include "common/base/remove_tree.h"
#include "platform/paths.h"

namespace base {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRule = "=================================================================";

// Set while this thread holds the queue lock, so code that may run inside (a throw
// observer) can tell it must not log.
thread_local bool t_inside_log = false;

class InsideLog {
 public:
  InsideLog() { t_inside_log = true; }
  ~InsideLog() { t_inside_log = false; }
  InsideLog(const InsideLog&) = delete;
  InsideLog& operator=(const InsideLog&) = delete;
};

class Logger {
 public:
  static Logger& Get() {
    static Logger logger;
    return logger;
  }

  bool Start(const fs::path& folder) {
    std::lock_guard life(life_mutex_);
    if (enabled_.load()) return true;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(folder, ec)) {
      RemoveTreeWithRetry(folder);
    }
    fs::create_directories(folder, ec);
    const fs::path file = folder / "vantrel_install.log";
    file_ = std::fopen(file.c_str(), "ab");
    if (!file_) return false;
    path_ = file;
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      stop_ = false;
    }
    // The banner goes first, before any other thread can add a line.
    Enqueue(fmt::format("\n\n{}\n{} log start", kRule, LogTimeStamp()));
    writer_ = std::thread([this] { WriterLoop(); });
    enabled_.store(true);
    return true;
  }

  void End() {
    std::lock_guard life(life_mutex_);
    if (!enabled_.load()) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(fmt::format("{} log end\n{}", LogTimeStamp(), kRule));
      ++queued_;
      enabled_.store(false);
      stop_ = true;
    }
    cv_.notify_one();
    if (writer_.joinable()) writer_.join();
    writer_id_.store(std::thread::id());
    std::fclose(file_);
    file_ = nullptr;
    path_.clear();
  }

  bool Enabled() const { return enabled_.load(); }

  bool Flush(std::chrono::milliseconds limit) {
    if (std::this_thread::get_id() == writer_id_.load()) return false;
    std::unique_lock lock(mutex_);
    InsideLog inside;
    const std::uint64_t target = queued_;
    return written_cv_.wait_for(lock, limit, [&] { return written_ >= target || !enabled_.load(); });
  }

  fs::path Path() {
    std::lock_guard life(life_mutex_);
    return path_;
  }

  void Line(std::string_view function, std::string_view message) {
    std::unique_lock lock(mutex_);
    InsideLog inside;
    if (!enabled_.load()) return;  // raced with End
    queue_.push_back(FormatLogLine(LogTimeStamp(), static_cast<std::uint64_t>(::syscall(SYS_gettid)),
                                   static_cast<std::uint64_t>(::getpid()), function, message));
    ++queued_;
    lock.unlock();
    cv_.notify_one();
  }

 private:
  void Enqueue(std::string text) {
    {
      std::lock_guard lock(mutex_);
      InsideLog inside;
      queue_.push_back(std::move(text));
      ++queued_;
    }
    cv_.notify_one();
  }

  void WriterLoop() {
    writer_id_.store(std::this_thread::get_id());
    std::deque<std::string> batch;
    for (;;) {
      bool stop = false;
      std::uint64_t batch_end = 0;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        batch.swap(queue_);
        batch_end = queued_;
        stop = stop_;
      }
      for (const std::string& line : batch) {
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
      }
      batch.clear();
      {
        std::lock_guard lock(mutex_);
        written_ = batch_end;
      }
      written_cv_.notify_all();
      if (stop) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
      }
    }
  }

  std::mutex life_mutex_;  // Start/End
  std::mutex mutex_;       // queue
  std::condition_variable cv_;
  std::condition_variable written_cv_;
  std::deque<std::string> queue_;
  std::uint64_t queued_ = 0;   // lines ever queued
  std::uint64_t written_ = 0;  // of those, lines in the file
  std::atomic<std::thread::id> writer_id_{};
  bool stop_ = false;
  std::atomic<bool> enabled_{false};
  std::thread writer_;
  std::FILE* file_ = nullptr;
  fs::path path_;
};

}  // namespace

std::string LogTimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &local);
  return fmt::format("[{}.{:03}]", text, ms);
}

std::string FormatLogLine(std::string_view stamp, std::uint64_t thread_id, std::uint64_t process_id,
                          std::string_view function, std::string_view message) {
  return fmt::format("{} [{}.{}][{}]: {}", stamp, thread_id, process_id, function, message);
}

bool LogStart() {
  auto folder = platform::ToHostPath(TemporaryRoot());
  if (!folder) return false;
  return LogStartIn(*folder);
}

bool LogStartIn(const fs::path& host_folder) { return Logger::Get().Start(host_folder); }

void LogEnd() { Logger::Get().End(); }

bool LogEnabled() { return Logger::Get().Enabled(); }

fs::path LogFilePath() { return Logger::Get().Path(); }

void LogMessage(std::string_view function, std::string message) { Logger::Get().Line(function, message); }

bool LogFlush(std::chrono::milliseconds limit) { return Logger::Get().Flush(limit); }

bool LogBusyOnThisThread() { return t_inside_log; }

}  // namespace base
