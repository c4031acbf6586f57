/*
 * An installer log in which any thread formats a line and queues it under a mutex, and one writer
 * thread moves whole batches to the file. Start opens or rotates the file, queues the start banner
 * and launches the writer. End stops the writer, which drains the queue and adds its closing lines
 * before the file is closed. Counters of queued and written lines let Flush wait for a given
 * point. A byte bound on the queue and another on the file decide which lines are dropped and
 * counted. LogLimiter separately caps how many lines per time window a caller lets through.
 */
#include "common/base/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "common/base/product_settings.h"
#include "common/base/remove_tree.h"
#include "platform/paths.h"
#include "platform/signal_stack.h"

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

// A single instance, reached through Get. life_mutex_ orders Start, End and Path against each
// other, while mutex_ guards the queue and its counters shared with the writer.
class Logger {
 public:
  static Logger& Get() {
    static Logger logger;
    return logger;
  }

  bool Start(const fs::path& folder, LogBounds bounds) {
    std::lock_guard life(life_mutex_);
    if (enabled_.load()) return true;
    std::error_code ec;
    // A file or link sitting where the folder should be is removed, so that create_directories can
    // make the folder there.
    if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(folder, ec)) {
      RemoveTreeWithRetry(folder);
    }
    fs::create_directories(folder, ec);
    // The file bound is at least 16384 bytes, so the 4096 reserved bytes never take more than a
    // quarter of it.
    bounds.file_bytes = std::max<std::uintmax_t>(bounds.file_bytes, 4 * kReserve);
    const fs::path file = folder / "vantrel_install.log";
    const char* mode = "ab";
    const std::uintmax_t size = fs::file_size(file, ec);
    // Example: with the 8 MiB default, a file of 4 MiB or more is moved to ".old" and this run
    // starts an empty file.
    if (!ec && size >= bounds.file_bytes / 2) {
      // Room for this run; the previous runs' lines stay in the one older file.
      fs::rename(file, fs::path(file).concat(".old"), ec);
      // When the rename fails, "wb" empties the file so that this run still has room.
      if (ec) mode = "wb";
    }
    file_ = std::fopen(file.c_str(), mode);
    if (!file_) return false;
    // The file opens in append mode, so seeking to the end and reading the position gives the
    // current size; a failed ftell counts as 0.
    std::fseek(file_, 0, SEEK_END);
    const long at = std::ftell(file_);
    file_bytes_ = at < 0 ? 0 : static_cast<std::uintmax_t>(at);
    bounds_ = bounds;
    full_ = false;
    dropped_full_ = 0;
    path_ = file;
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      queued_bytes_ = 0;
      dropped_queued_ = 0;
      stop_ = false;
    }
    // The banner goes first, before any other thread can add a line.
    Enqueue(fmt::format("\n\n{}\n{} log start", kRule, LogTimeStamp()));
    // The writer calls platform::UseSignalStack before it starts its loop.
    writer_ = std::thread([this] { platform::UseSignalStack(); WriterLoop(); });
    // enabled_ is set last; Line drops lines until it is set.
    enabled_.store(true);
    return true;
  }

  void End() {
    std::lock_guard life(life_mutex_);
    if (!enabled_.load()) return;
    {
      std::lock_guard lock(mutex_);
      // enabled_ is cleared under mutex_, the same lock Line checks it under, so no line can be
      // queued once stop_ is set.
      enabled_.store(false);
      stop_ = true;
    }
    cv_.notify_one();
    if (writer_.joinable()) writer_.join();
    // After the reset, Flush no longer refuses a thread that reuses the finished writer's id.
    writer_id_.store(std::thread::id());
    std::fclose(file_);
    file_ = nullptr;
    path_.clear();
  }

  bool Enabled() const { return enabled_.load(); }

  bool Flush(std::chrono::milliseconds limit) {
    // The writer waiting for itself would never see written_ move forward.
    if (std::this_thread::get_id() == writer_id_.load()) return false;
    std::unique_lock lock(mutex_);
    InsideLog inside;
    const std::uint64_t target = queued_;
    // This also returns true, at once, when the log has been ended.
    return written_cv_.wait_for(lock, limit, [&] { return written_ >= target || !enabled_.load(); });
  }

  fs::path Path() {
    std::lock_guard life(life_mutex_);
    return path_;
  }

  void Line(std::string_view function, std::string_view message) {
    // The line is formatted before the lock is taken, so the lock is held only to queue it.
    std::string line = FormatLogLine(LogTimeStamp(), static_cast<std::uint64_t>(::syscall(SYS_gettid)),
                                     static_cast<std::uint64_t>(::getpid()), function, message);
    std::unique_lock lock(mutex_);
    InsideLog inside;
    if (!enabled_.load()) return;  // raced with End
    // Example: with a 4 MiB bound and 10 bytes left, a 20-byte line is dropped and counted. The
    // writer resets queued_bytes_ to 0 each time it takes a batch.
    if (queued_bytes_ + line.size() > bounds_.queued_bytes) {
      ++dropped_queued_;
      return;
    }
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
    ++queued_;
    lock.unlock();
    cv_.notify_one();
  }

 private:
  // Used only by Start for its banner, before the writer runs. It neither counts bytes nor checks
  // the queue bound.
  void Enqueue(std::string text) {
    {
      std::lock_guard lock(mutex_);
      InsideLog inside;
      queue_.push_back(std::move(text));
      ++queued_;
    }
    cv_.notify_one();
  }

  // A line of the writer's own, in the log's line format.
  std::string OwnLine(std::string_view message) const {
    return FormatLogLine(LogTimeStamp(), static_cast<std::uint64_t>(::syscall(SYS_gettid)),
                         static_cast<std::uint64_t>(::getpid()), "Log", message);
  }

  // Writes one line unless it would take the file past its bound; `reserved` lines (what
  // the log says about itself at the bound and at its end) may use the last kReserve bytes.
  void Write(const std::string& line, bool reserved = false) {
    const std::uintmax_t need = line.size() + 1;
    // Example: with an 8 MiB bound, ordinary lines stop at 8 MiB minus 4096 bytes, and reserved
    // lines may fill the file up to 8 MiB.
    const std::uintmax_t limit = reserved ? bounds_.file_bytes : bounds_.file_bytes - kReserve;
    if (file_bytes_ + need > limit) {
      // A reserved line that does not fit is skipped without being counted. This also ends the
      // recursion from the notice below.
      if (reserved) return;
      ++dropped_full_;
      // full_ is reset only in Start, so the notice appears at most once per run.
      if (!full_) {
        full_ = true;
        Write(OwnLine(fmt::format("the log reached its bound of {} bytes; later lines are dropped and counted",
                                  bounds_.file_bytes)),
              true);
      }
      return;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    // Every line is flushed at once, so written_ only counts lines already handed to the system.
    std::fflush(file_);
    // need includes the line feed.
    file_bytes_ += need;
  }

  void WriterLoop() {
    // Flush compares callers with this id to refuse waiting on the writer itself.
    writer_id_.store(std::this_thread::get_id());
    std::deque<std::string> batch;
    for (;;) {
      bool stop = false;
      std::uint64_t batch_end = 0;
      std::uint64_t dropped_queued = 0;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // The swap takes every queued line at once and leaves queue_ empty, because batch was
        // cleared after the previous round.
        batch.swap(queue_);
        // The byte budget is freed when a batch is taken, not when its lines are written.
        queued_bytes_ = 0;
        // Every line numbered up to batch_end is in this batch, so once the batch is written,
        // written_ can move to this number.
        batch_end = queued_;
        dropped_queued = std::exchange(dropped_queued_, 0);
        stop = stop_ && queue_.empty();
      }
      for (const std::string& line : batch) Write(line);
      batch.clear();
      if (dropped_queued != 0) {
        // The drop count follows the batch it was taken with. It is an ordinary line, so it can
        // itself be dropped at the file bound.
        Write(OwnLine(fmt::format("{} log line(s) dropped: logged faster than the file takes them", dropped_queued)));
      }
      {
        std::lock_guard lock(mutex_);
        // written_ moves only after the lines are in the file, so a Flush waiter that wakes finds
        // them written.
        written_ = batch_end;
      }
      written_cv_.notify_all();
      if (stop) {
        std::lock_guard lock(mutex_);
        // The loop ends only when nothing arrived after the swap; otherwise another round writes
        // what came in.
        if (queue_.empty()) break;
      }
    }
    if (dropped_full_ != 0) {
      Write(OwnLine(fmt::format("{} log line(s) dropped at the bound of {} bytes", dropped_full_, bounds_.file_bytes)),
            true);
    }
    // The end banner is a reserved line, so it still fits when ordinary lines have been dropped at
    // the bound.
    Write(fmt::format("{} log end\n{}", LogTimeStamp(), kRule), true);
  }

  // Room at the end of the file for what the log says about itself.
  static constexpr std::uintmax_t kReserve = 4096;

  std::mutex life_mutex_;  // Start/End
  std::mutex mutex_;       // queue
  std::condition_variable cv_;
  std::condition_variable written_cv_;
  std::deque<std::string> queue_;
  std::uint64_t queued_ = 0;   // lines ever queued
  std::uint64_t written_ = 0;  // of those, lines in the file
  // Atomic because Flush reads it on any thread without a lock.
  std::atomic<std::thread::id> writer_id_{};
  bool stop_ = false;
  // Atomic because Enabled and the Log templates read it without a lock.
  std::atomic<bool> enabled_{false};
  std::thread writer_;
  std::FILE* file_ = nullptr;
  fs::path path_;
  LogBounds bounds_;
  std::size_t queued_bytes_ = 0;       // guarded by mutex_
  std::uint64_t dropped_queued_ = 0;   // guarded by mutex_
  std::uintmax_t file_bytes_ = 0;      // writer thread (and Start before it runs)
  bool full_ = false;                  // writer thread
  std::uint64_t dropped_full_ = 0;     // writer thread
};

}  // namespace

std::string LogTimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds within the second. Example: a time ending in 07.045 seconds gives 45, printed
  // as "045".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  // localtime_r fills a buffer owned by the caller, so threads that stamp at the same time do not
  // share one.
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
  // When the temporary root has no host path, this returns false and logging stays off.
  auto folder = platform::ToHostPath(TemporaryRoot());
  if (!folder) return false;
  return LogStartIn(*folder);
}

bool LogStartIn(const fs::path& host_folder, LogBounds bounds) { return Logger::Get().Start(host_folder, bounds); }

void LogEnd() { Logger::Get().End(); }

bool LogEnabled() { return Logger::Get().Enabled(); }

fs::path LogFilePath() { return Logger::Get().Path(); }

void LogMessage(std::string_view function, std::string message) { Logger::Get().Line(function, message); }

bool LogFlush(std::chrono::milliseconds limit) { return Logger::Get().Flush(limit); }

bool LogBusyOnThisThread() { return t_inside_log; }

}  // namespace base

namespace base {

bool LogLimiter::Allow(std::uint64_t* held_back) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // A new window opens at the first line after period_ has passed, or on the first call ever.
  if (in_window_ == 0 || now - window_start_ >= period_) {
    window_start_ = now;
    in_window_ = 0;
  }
  // Example: with burst 3 and a period of 1 s, lines at 0, 0.1 and 0.2 s go through and one at 0.3
  // s is held back. A line at 1.05 s opens a new window, goes through and gets a held-back count
  // of 1.
  if (in_window_ >= burst_) {
    ++held_back_;
    return false;
  }
  ++in_window_;
  // held_back may be null; the count then stays for a later call to take.
  if (held_back) *held_back = std::exchange(held_back_, 0);
  return true;
}

std::uint64_t LogLimiter::TakeHeldBack() {
  std::lock_guard lock(mutex_);
  return std::exchange(held_back_, 0);
}

}  // namespace base
