#pragma once
// Makes every component archive of the task present and correct in the download
// directory: reuses archives already there, drives the segmented engine with retries and
// the stall watchdog, falls back to a plain WinHTTP download, checks each MD5, and follows
// the user's pause, resume and stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "impl/archive_staging.h"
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

// The most an archive may grow to while it arrives: twice its listed size, since the
// listed size only drives the progress and the MD5 decides whether the archive is right;
// the engine's own bound when no size is listed. Never overflows.
std::int64_t ArchiveSizeBound(std::uint64_t listed_size);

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
  // Holds the download until Resume or Stop, whatever it is doing: a running transfer, the
  // engine's probe, the pause between attempts. True while a download is under way (its
  // pause is then published once it holds).
  bool Pause() override;
  void Resume() override;

  // One archive: engine attempts, then WinHTTP; then the landing wait.
  bool DoDownload(task::DownloadHost& host, const std::string& path, const task::Component& component);
  veraz::Result DownloadWithRetry(task::DownloadHost& host, const std::string& path, const task::Component& component);

  SpeedBasedRetryStrategy& Watchdog() { return watchdog_; }

  // Told of each archive made ready, and of downloads that fail; set before Download.
  void SetStaging(std::shared_ptr<ArchiveStaging> staging) { staging_ = std::move(staging); }

 private:
  void EnsureEngine();
  void OnProgress(task::DownloadHost& host, const task::Component& component, std::int64_t total, std::int64_t downloaded);
  void OnSpeed(std::int64_t speed);
  // Blocks while the user holds the download, publishing the pause; false once stopped.
  bool HoldWhileUserPaused(task::DownloadHost& host);
  // Brings the engine's current job in line with the user's control: stopped, or paused.
  void FollowUserControl();

  // Download with every exit that is not a success told to the staging.
  bool DownloadAll(task::DownloadHost& host);
  void Ready(const task::Component& component) {
    if (staging_) staging_->ArchiveReady(component);
  }

  config::GlobalConfig& config_;
  SpeedBasedRetryStrategy watchdog_;
  std::shared_ptr<ArchiveStaging> staging_;

  // Guards engine_ against user control from other threads while it is created.
  std::mutex engine_mutex_;
  std::unique_ptr<veraz::Veraz> engine_;
  // The same engine for the callbacks and the watchdog, which must not take the mutex.
  std::atomic<veraz::Veraz*> engine_raw_{nullptr};

  // MD5 of the archive the last DoDownload landed, hashed while it arrived; empty when
  // unknown (then the file is read).
  std::optional<std::string> landed_md5_;

  std::atomic<bool> restart_{false};
  std::atomic<bool> downloading_{false};

  // The user's control. Every change of the engine's paused state made on the user's or the
  // watchdog's behalf happens under control_mutex_, so a resume never undoes a later pause.
  // Never held while taking engine_mutex_ or waiting for a job.
  std::mutex control_mutex_;
  std::condition_variable control_cv_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> user_paused_{false};
};

}  // namespace impl
