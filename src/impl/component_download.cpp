#include "impl/component_download.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <string_view>
#include <thread>

#include "common/base/log.h"
#include "common/net/http_response.h"
#include "common/net/win_http_helpers.h"
#include "global_config/global_config.h"
#include "impl/file_landing.h"
#include "impl/install_impl.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/time_scale.h"
#include "task/error_codes.h"
#include "veraz/digest.h"
#include "veraz/veraz.h"

namespace impl {
namespace {

constexpr std::chrono::milliseconds kRetryPause{2000};
constexpr int kMaxThreadNumber = 100;
// How often a download held by the user looks whether its pause is still to be published
// (the task marks it for publishing only after Pause returned).
constexpr std::chrono::milliseconds kPausePublishPoll{500};

std::optional<std::filesystem::path> HostPath(const std::string& windows_path) {
  return platform::ToHostPath(windows_path);
}

bool FileExists(const std::string& windows_path) {
  const auto host = HostPath(windows_path);
  std::error_code ec;
  return host && std::filesystem::exists(*host, ec) && !ec;
}

void RemoveFile(const std::string& windows_path) {
  if (const auto host = HostPath(windows_path)) {
    std::error_code ec;
    std::filesystem::remove(*host, ec);
  }
}

bool Md5Matches(const std::optional<std::string>& local, const std::string& expected) {
  return local && !expected.empty() && platform::EqualsNoCase(*local, expected);
}

}  // namespace

std::string ArchivePath(const std::string& download_directory, const task::Component& component) {
  return download_directory + "\\" + component.name + ".7z";
}

std::int64_t ArchiveSizeBound(std::uint64_t listed_size) {
  if (listed_size == 0) return veraz::kDefaultMaxFileSize;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (listed_size > kLargest / 2) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(listed_size * 2);
}

std::optional<int> DownloadThreadNumber(long hardware_threads) {
  if (hardware_threads < 1) return 1;
  if (hardware_threads > kMaxThreadNumber) return std::nullopt;
  return static_cast<int>(hardware_threads);
}

std::optional<std::string> FileMd5(const std::string& windows_path) {
  const auto host = HostPath(windows_path);
  if (!host) return std::nullopt;
  return veraz::FileDigest(*host, veraz::HASH_MD5);
}

ComponentDownload::ComponentDownload(config::GlobalConfig& config)
    : config_(config),
      watchdog_(SpeedBasedRetryStrategy::JobControl{
          .held = [this] { return user_paused_.load(); },
          .pause =
              [this] {
                std::lock_guard lock(control_mutex_);
                if (auto* engine = engine_raw_.load()) engine->pause();
              },
          .resume =
              [this] {
                // The user may have paused during the watchdog's own pause: theirs stays.
                std::lock_guard lock(control_mutex_);
                if (user_paused_) return;
                if (auto* engine = engine_raw_.load()) engine->resume();
              },
          .stop =
              [this] {
                // Flag first: the job's CANCELED result must read as a restart.
                restart_ = true;
                if (auto* engine = engine_raw_.load()) engine->stop();
              },
      }) {}

ComponentDownload::~ComponentDownload() {
  std::lock_guard lock(engine_mutex_);
  engine_raw_ = nullptr;
  engine_.reset();
}

void ComponentDownload::EnsureEngine() {
  std::lock_guard lock(engine_mutex_);
  if (engine_) return;
  engine_ = std::make_unique<veraz::Veraz>();
  // The archive's MD5 is hashed while it arrives, so the check after the download does
  // not read the whole archive again.
  engine_->set_digest_type(veraz::HASH_MD5);
  if (const auto threads = DownloadThreadNumber(static_cast<long>(std::thread::hardware_concurrency()))) {
    engine_->set_thread_num(*threads);
  }
  engine_raw_ = engine_.get();
}

bool ComponentDownload::CheckComponentCache(task::DownloadHost& host) {
  bool all_present = true;
  for (const auto& component : host.TaskComponents()) {
    const std::string path = ArchivePath(config_.download_directory, component);
    if (!FileExists(path)) {
      all_present = false;
      continue;
    }
    const auto md5 = FileMd5(path);
    if (!Md5Matches(md5, component.md5)) {
      RemoveFile(path);
      all_present = false;
      continue;
    }
    LOG("{} already download md5 {}", WindowsFileName(path), *md5);
  }
  return all_present;
}

bool ComponentDownload::Download(task::DownloadHost& host) {
  const bool done = DownloadAll(host);
  if (!done && staging_) staging_->DownloadsFailed();
  return done;
}

bool ComponentDownload::DownloadAll(task::DownloadHost& host) {
  EnsureEngine();
  downloading_ = true;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{downloading_};
  // The engine writes into the folder but does not make it.
  if (const auto folder = HostPath(config_.download_directory)) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
  }
  for (const auto& component : host.TaskComponents()) {
    LOG("start download {}", component.name);
    config_.SetCurrentComponent(component.name);
    watchdog_.ResetStallPercent();
    const std::string path = ArchivePath(config_.download_directory, component);

    if (FileExists(path)) {
      host.RelayProgress(100.0, component.size, component.type);
      host.AddCompletedSize(component.size);
      Ready(component);
      continue;
    }
    landed_md5_.reset();
    if (!DoDownload(host, path, component)) return false;

    const auto md5 = landed_md5_ ? landed_md5_ : FileMd5(path);
    if (!Md5Matches(md5, component.md5)) {
      const std::string local = md5.value_or("");
      LOG("compare md5 fail, local md5 {}, expect md5 {}", local, component.md5);
      config_.error_code = task::kErrorMd5;
      config_.sub_codes[0] = FileExists(path) ? 1 : 0;
      config_.SetFailingItem(component.url, local);
      return false;
    }
    host.AddCompletedSize(component.size);
    LOG("download success {}", component.name);
    Ready(component);
  }
  host.PublishDownloadsFinished();
  config_.SetCurrentComponent({});
  return true;
}

bool ComponentDownload::DoDownload(task::DownloadHost& host, const std::string& path, const task::Component& component) {
  if (host.WaitWhilePaused() == kControlStopped || !HoldWhileUserPaused(host)) {
    config_.error_code = task::kErrorCancelled;
    return false;
  }
  const veraz::Result result = DownloadWithRetry(host, path, component);
  if (result == veraz::CANCELED) {
    config_.error_code = task::kErrorCancelled;
    return false;
  }
  if (result != veraz::SUCCESSED) {
    config_.error_code = task::kErrorDownload;
    config_.sub_codes[0] = result;
    LOG("curl download error, code: {}", static_cast<int>(result));
    // Only the archive goes: what the engine's attempts kept beside it stays for the next
    // run unless the fallback puts the archive in place.
    RemoveFile(path);
    if (!HoldWhileUserPaused(host)) {
      config_.error_code = task::kErrorCancelled;
      return false;
    }
    // Streamed to disk within the same bound as the engine, and hashed on the way like the
    // engine does.
    veraz::Hasher md5(veraz::HASH_MD5);
    net::DownloadOptions options;
    options.max_bytes = static_cast<std::uint64_t>(ArchiveSizeBound(component.size));
    options.observer = [&md5](std::uint64_t offset, std::string_view bytes) {
      if (offset == 0) md5 = veraz::Hasher(veraz::HASH_MD5);
      md5.Update(bytes);
    };
    // A stop from the user or a peer ends the fallback as it ends an engine job.
    options.stop = &stopped_;
    const auto response = net::WinHttpDownloadFile(
        component.url, path, [&host, &component](double percent) { host.RelayProgress(percent, component.size, component.type); },
        options);
    if (net::IsFailed(response) && stopped_) {
      config_.error_code = task::kErrorCancelled;
      return false;
    }
    if (net::IsFailed(response)) {
      config_.sub_codes[1] = response.error_code;
      config_.sub_codes[2] = response.http_code;
      LOG("winhttp download error, httpcode {}, errorcode {}", response.http_code, response.error_code);
      return false;
    }
    if (FileExists(path)) landed_md5_ = md5.Final();
    // The archive is in place: what the engine's failed attempts left goes.
    if (const auto host_path = HostPath(path)) veraz::RemoveJobFiles(host_path->string());
    config_.error_code = task::kErrorNone;
    config_.sub_codes[0] = 0;
  }
  return WaitForFileLanded(config_, {path});
}

veraz::Result ComponentDownload::DownloadWithRetry(task::DownloadHost& host, const std::string& path,
                                                   const task::Component& component) {
  EnsureEngine();
  const auto host_path = HostPath(path);
  if (!host_path) return veraz::INVALID_TARGET_FILE_PATH;
  veraz::Result result = veraz::UNKNOWN_ERROR;
  for (int attempt = 1; attempt <= kEngineAttempts; ++attempt) {
    // A pause between attempts holds the next one; a stop ends the download as a stop
    // during an attempt would.
    if (!HoldWhileUserPaused(host)) return veraz::CANCELED;
    std::shared_future<veraz::Result> job;
    {
      std::lock_guard lock(engine_mutex_);
      engine_->set_max_file_size(ArchiveSizeBound(component.size));
      job = engine_->start(
          component.url, host_path->string(), {},
          [this, &host, component](std::int64_t total, std::int64_t downloaded) {
            OnProgress(host, component, total, downloaded);
          },
          [this](std::int64_t speed) { OnSpeed(speed); });
    }
    // A pause or stop that came while the job was being started reaches it now.
    FollowUserControl();
    // A job held before its transfer reports no progress, so its pause is published here.
    while (job.wait_for(kPausePublishPoll) != std::future_status::ready) {
      if (user_paused_) host.PublishPausedIfRequested();
    }
    result = job.get();
    LOG("download {} times, result {}\n", attempt, static_cast<int>(result));
    if (result == veraz::SUCCESSED) {
      std::lock_guard lock(engine_mutex_);
      landed_md5_ = engine_->digest();
      return result;
    }
    if (result == veraz::CANCELED && !restart_ && !stopped_) return result;
    if (stopped_) return veraz::CANCELED;
    restart_ = false;
    {
      std::lock_guard lock(engine_mutex_);
      engine_->stop();
    }
    if (attempt == kEngineAttempts) break;
    platform::ScaledSleepUntil(kRetryPause, &stopped_);
  }
  return result;
}

void ComponentDownload::OnProgress(task::DownloadHost& host, const task::Component& component, std::int64_t total,
                                   std::int64_t downloaded) {
  if (user_paused_) {
    // The engine may not take a pause before its transfer begins; the first report of the
    // transfer makes it hold.
    FollowUserControl();
    host.PublishPausedIfRequested();
    return;
  }
  if (total <= 0) return;
  const double percent = static_cast<double>(downloaded) * 100.0 / static_cast<double>(total);
  host.RelayProgress(ShownPercent(percent, watchdog_.StallPercent()), component.size, component.type);
}

void ComponentDownload::OnSpeed(std::int64_t speed) { watchdog_(speed); }

void ComponentDownload::FollowUserControl() {
  std::lock_guard lock(control_mutex_);
  auto* engine = engine_raw_.load();
  if (!engine) return;
  if (stopped_) {
    engine->stop();
  } else if (user_paused_) {
    engine->pause();
  }
}

bool ComponentDownload::HoldWhileUserPaused(task::DownloadHost& host) {
  std::unique_lock lock(control_mutex_);
  while (user_paused_ && !stopped_) {
    lock.unlock();
    host.PublishPausedIfRequested();
    lock.lock();
    control_cv_.wait_for(lock, kPausePublishPoll, [this] { return !user_paused_ || stopped_; });
  }
  return !stopped_;
}

void ComponentDownload::Stop() {
  {
    std::lock_guard lock(control_mutex_);
    stopped_ = true;
  }
  control_cv_.notify_all();
  if (auto* engine = engine_raw_.load()) engine->stop();
}

bool ComponentDownload::Pause() {
  std::lock_guard lock(control_mutex_);
  user_paused_ = true;
  if (auto* engine = engine_raw_.load()) engine->pause();
  return downloading_;
}

void ComponentDownload::Resume() {
  {
    std::lock_guard lock(control_mutex_);
    user_paused_ = false;
    if (auto* engine = engine_raw_.load()) engine->resume();
  }
  control_cv_.notify_all();
}

}  // namespace impl
