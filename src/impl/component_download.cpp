#include "impl/component_download.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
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
          .pause = [this] { if (auto* engine = engine_raw_.load()) engine->pause(); },
          .resume = [this] { if (auto* engine = engine_raw_.load()) engine->resume(); },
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
  EnsureEngine();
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
  }
  host.PublishDownloadsFinished();
  config_.SetCurrentComponent({});
  return true;
}

bool ComponentDownload::DoDownload(task::DownloadHost& host, const std::string& path, const task::Component& component) {
  if (host.WaitWhilePaused() == kControlStopped || stopped_) {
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
    RemoveFile(path);
    // Streamed to disk within the listed size, and hashed on the way like the engine does.
    veraz::Hasher md5(veraz::HASH_MD5);
    net::DownloadOptions options;
    options.max_bytes = component.size > 0 ? component.size : static_cast<std::uint64_t>(veraz::kDefaultMaxFileSize);
    options.observer = [&md5](std::uint64_t offset, std::string_view bytes) {
      if (offset == 0) md5 = veraz::Hasher(veraz::HASH_MD5);
      md5.Update(bytes);
    };
    const auto response = net::WinHttpDownloadFile(
        component.url, path, [&host, &component](double percent) { host.RelayProgress(percent, component.size, component.type); },
        options);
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
    // A stop between attempts ends the download as a stop during one would.
    if (stopped_) return veraz::CANCELED;
    std::shared_future<veraz::Result> job;
    {
      std::lock_guard lock(engine_mutex_);
      // The listed size bounds what the engine writes (0: the engine's own bound).
      engine_->set_max_file_size(static_cast<std::int64_t>(std::min<std::uint64_t>(component.size, INT64_MAX)));
      job = engine_->start(
          component.url, host_path->string(), {},
          [this, &host, component](std::int64_t total, std::int64_t downloaded) {
            OnProgress(host, component, total, downloaded);
          },
          [this](std::int64_t speed) { OnSpeed(speed); });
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
    host.PublishPausedIfRequested();
    return;
  }
  if (total <= 0) return;
  const double percent = static_cast<double>(downloaded) * 100.0 / static_cast<double>(total);
  host.RelayProgress(ShownPercent(percent, watchdog_.StallPercent()), component.size, component.type);
}

void ComponentDownload::OnSpeed(std::int64_t speed) { watchdog_(speed); }

void ComponentDownload::Stop() {
  stopped_ = true;
  std::lock_guard lock(engine_mutex_);
  if (engine_) engine_->stop();
}

bool ComponentDownload::Pause() {
  std::lock_guard lock(engine_mutex_);
  if (!engine_ || !engine_->running()) return false;
  engine_->pause();
  user_paused_ = true;
  return true;
}

void ComponentDownload::Resume() {
  user_paused_ = false;
  std::lock_guard lock(engine_mutex_);
  if (engine_) engine_->resume();
}

}  // namespace impl
