/*
 * Runs the report client's debug log: callers queue records, and one background thread per writer
 * writes them to the file. SdkLog creates the process's writer on the first record while logging
 * is enabled, under g_writer_mutex. StopSdkLog turns logging off, takes the writer out under that
 * lock and destroys it outside the lock, which stops and joins its thread. The thread wakes on a
 * new record, on stop or once a second, swaps out the whole queue and writes it without holding
 * the lock, then rotates the file once it grows past kSdkLogRotateBytes.
 */
#include "report/sdk_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>

#include "platform/process.h"
#include "platform/signal_stack.h"

namespace brevox {
namespace fs = std::filesystem;

namespace {

std::uint64_t ThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::string TimeText(std::int64_t time_ms) {
  const std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Milliseconds come from time_ms itself: 1717164127045 prints ":045" after the local seconds.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}:{:03d}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(time_ms % 1000));
}

const char* LevelText(int level) {
  switch (level) {
    case kLogWarn: return "Warn";
    case kLogError: return "Error";
    default: return "Info";
  }
}

std::string_view FileName(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::atomic<bool> g_enabled{false};
std::mutex g_writer_mutex;
std::unique_ptr<SdkLogWriter> g_writer;

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FormatSdkLogLine(const SdkLogRecord& record) {
  return fmt::format("{} [tid={}][{}][{}:{}@:{}] {}\n", TimeText(record.time_ms), record.thread_id,
                     LevelText(record.level), FileName(record.file), record.function, record.line, record.message);
}

SdkLogWriter::SdkLogWriter(fs::path file) : file_(std::move(file)) {
  // The start record is queued before the thread exists; the wait in Run sees a non-empty queue
  // and writes it on its first pass.
  Write({0, __FILE__, "Brevox::Logger::Start", __LINE__, ThreadId(), NowMs(), "Start..."});
  writer_ = std::thread([this] { platform::UseSignalStack(); Run(); });
}

SdkLogWriter::~SdkLogWriter() { Stop(); }

void SdkLogWriter::Write(SdkLogRecord record) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(record));
  }
  wake_.notify_one();
}

void SdkLogWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void SdkLogWriter::Run() {
  out_ = std::fopen(file_.c_str(), "ab");
  std::unique_lock lock(mutex_);
  for (;;) {
    // Because of the timeout, the loop also runs once a second with an empty batch, which
    // WriteBatch ignores.
    wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_ || !queue_.empty(); });
    std::vector<SdkLogRecord> batch;
    batch.swap(queue_);
    // stopping_ is copied while the lock is held, so every record queued before Stop set it is
    // already in this batch and gets written on the final pass.
    const bool stop = stopping_;
    lock.unlock();
    WriteBatch(batch);
    if (stop) break;
    lock.lock();
  }
  if (out_ != nullptr) {
    const std::string end = TimeText(NowMs()) + " End...\n";
    std::fwrite(end.data(), 1, end.size(), out_);
    std::fclose(out_);
    out_ = nullptr;
  }
}

void SdkLogWriter::WriteBatch(std::vector<SdkLogRecord>& batch) {
  if (batch.empty()) return;
  if (out_ == nullptr) out_ = std::fopen(file_.c_str(), "ab");
  if (out_ == nullptr) return;  // the folder is not writable: the lines are lost
  for (const SdkLogRecord& record : batch) {
    const std::string line = FormatSdkLogLine(record);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  RotateIfLarge();
}

// A failure here leaves the log closed until the next batch tries to open it again; it
// never ends the writer.
void SdkLogWriter::RotateIfLarge() {
  std::error_code ec;
  const auto size = fs::file_size(file_, ec);
  if (ec || size <= kSdkLogRotateBytes) return;
  std::fclose(out_);
  out_ = nullptr;
  fs::path backup = file_;
  backup += ".bak";
  // Errors are ignored: if the rename fails, the same file is reopened for appending and is still
  // too large, so rotation is tried again after the next batch.
  fs::remove(backup, ec);
  fs::rename(file_, backup, ec);
  out_ = std::fopen(file_.c_str(), "ab");
}

void EnableSdkLog(bool enabled) { g_enabled = enabled; }

bool SdkLogEnabled() { return g_enabled.load(); }

void StopSdkLog() {
  g_enabled = false;
  std::unique_ptr<SdkLogWriter> writer;
  {
    std::lock_guard lock(g_writer_mutex);
    writer = std::move(g_writer);
  }
  // The writer is destroyed outside the lock, so its Stop and join never hold up SdkLog callers,
  // which return early anyway now that logging is off.
  writer.reset();
}

fs::path SdkLogPath() { return platform::ModuleFileName().parent_path() / "brevox_report.log"; }

void SdkLog(int level, const char* file, const char* function, int line, std::string message) {
  if (!g_enabled) return;
  std::lock_guard lock(g_writer_mutex);
  if (!g_writer) g_writer = std::make_unique<SdkLogWriter>(SdkLogPath());
  g_writer->Write({level, file, function, line, ThreadId(), NowMs(), std::move(message)});
}

}  // namespace brevox
