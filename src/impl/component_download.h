#pragma once
// Makes every component archive of the task present and correct in the download
// directory: reuses archives already there, drives the segmented engine with retries and
// the stall watchdog, falls back to a plain WinHTTP download, checks each MD5, and follows
// the user's pause, resume and stop.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "impl/speed_retry_strategy.h"
#include "task/component.h"
#include "task/task_seams.h"
#include "veraz/result.h"

namespace config {
class GlobalConfig;
}

namespace veraz {
class Veraz;
}

namespace impl {

// "<download directory>\<name>.7z"
std::string ArchivePath(const std::string& download_directory, const task::Component& component);

// The engine's thread number for a machine with `hardware_threads`: that number from 1 to
// 100, 1 below; nullopt above 100 (the engine's default stays).
std::optional<int> DownloadThreadNumber(long hardware_threads);

// Lower-case hexadecimal MD5 of a file named by its Windows path; nullopt when unreadable.
std::optional<std::string> FileMd5(const std::string& windows_path);

class ComponentDownload : public task::ComponentDownloader {
 public:
  static constexpr int kEngineAttempts = 15;

  explicit ComponentDownload(config::GlobalConfig& config);
  ~ComponentDownload() override;

  bool CheckComponentCache(task::DownloadHost& host) override;
  bool Download(task::DownloadHost& host) override;
  void Stop() override;
  bool Pause() override;
  void Resume() override;

  // One archive: engine attempts, then WinHTTP; then the landing wait.
  bool DoDownload(task::DownloadHost& host, const std::string& path, const task::Component& component);
  veraz::Result DownloadWithRetry(task::DownloadHost& host, const std::string& path, const task::Component& component);

  SpeedBasedRetryStrategy& Watchdog() { return watchdog_; }

 private:
  void EnsureEngine();
  void OnProgress(task::DownloadHost& host, const task::Component& component, std::int64_t total, std::int64_t downloaded);
  void OnSpeed(std::int64_t speed);

  config::GlobalConfig& config_;
  SpeedBasedRetryStrategy watchdog_;

  // Guards engine_ against user control from other threads while it is created.
  std::mutex engine_mutex_;
  std::unique_ptr<veraz::Veraz> engine_;
  // The same engine for the callbacks and the watchdog, which must not take the mutex.
  std::atomic<veraz::Veraz*> engine_raw_{nullptr};

  // MD5 of the archive the last DoDownload landed, hashed while it arrived; empty when
  // unknown (then the file is read).
  std::optional<std::string> landed_md5_;

  std::atomic<bool> restart_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> user_paused_{false};
};

}  // namespace impl
