#include "common/feedback/diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/remove_tree.h"
#include "common/feedback/diagnosis_log.h"
#include "common/feedback/machine_facts.h"
#include "common/feedback/tagged_logs.h"
#include "common/net/backend_paths.h"
#include "common/net/backend_url.h"
#include "common/net/curl_transfer.h"
#include "kits/archive/archive_compressor.h"
#include "kits/archive/bit7z_library.h"
#include "platform/paths.h"
#include "platform/system_stores.h"

namespace feedback {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveStem = "VantrelDiagnosis";
constexpr std::string_view kArchiveLibraryName = "7za.dll";
// The last 72 hours of each event log.
constexpr std::string_view kEventQuery = "Event[System[TimeCreated[timediff(@SystemTime) <= 259200000]]]";

std::string LocalDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y/%m/%d", &local);
  return text;
}

void ExportEventLogs(const std::string& staging) {
  for (const char* channel : {"Application", "System"}) {
    const std::string target = staging + "\\" + channel + ".evtx";
    const int error = platform::ExportEventLog(channel, kEventQuery, target);
    if (error != 0) {
      std::printf("EvtExportLog failed for initial export with %lu.\n", static_cast<unsigned long>(error));
      std::fflush(stdout);
      continue;
    }
    // The exported log is bounded like any other: a busy machine's 72 hours can be large.
    if (auto host = platform::ToHostPath(target)) {
      std::error_code ec;
      if (fs::file_size(*host, ec) > kLogTailBytes && !ec) {
        const fs::path whole = host->string() + ".whole";
        fs::rename(*host, whole, ec);
        if (!ec && !CopyFileTail(whole, *host, kLogTailBytes)) LOG("cannot cut {} to its tail", target);
        fs::remove(whole, ec);
      }
    }
  }
}

// "7za.dll" of the version folder, else the one the install stage writes into
// "install-resources".
std::optional<fs::path> FindArchiveLibrary() {
  const base::ProductSettings& settings = base::ProductSettings::Get();
  for (const std::string& folder : {settings.VersionFolder(base::kKindEngine), settings.TempFolder(base::kTempInstallResources)}) {
    const auto host = platform::ToHostPath(folder + "\\" + std::string(kArchiveLibraryName));
    std::error_code ec;
    if (host && fs::is_regular_file(*host, ec)) return host;
  }
  return std::nullopt;
}

bool Pack(const fs::path& staging, const fs::path& archive) {
  const auto library_path = FindArchiveLibrary();
  if (!library_path) {
    base::Log("CollectDiagnosis", "no {} to pack the diagnosis with", kArchiveLibraryName);
    return false;
  }
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::directory_iterator(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  const archive_kit::Bit7zLibrary library(library_path->string());
  const archive_kit::ArchiveResult result = archive_kit::ArchiveCompressor(library).CompressFiles(files, archive.string());
  if (!result.Ok()) {
    base::Log("CollectDiagnosis", "compress diagnosis fail, error code: {}, error message: {}", result.code,
              result.message);
    return false;
  }
  return true;
}

}  // namespace

std::int64_t TicksOf(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100;
}

DiagnosisPackage MakeDiagnosisPackage(std::chrono::system_clock::time_point when, std::string_view device_id) {
  const std::int64_t ticks = TicksOf(when);
  DiagnosisPackage package;
  package.remote_path = fmt::format("vantrel/diagnosis/{}/{}/{}.7z", LocalDate(when), device_id, ticks);
  package.archive_file = fmt::format("{}\\{}-{}.7z", base::TemporaryRoot(), kArchiveStem, ticks);
  return package;
}

std::string StagingFolderOf(std::string_view archive_file) {
  if (archive_file.ends_with(".7z")) archive_file.remove_suffix(3);
  return std::string(archive_file);
}

bool CollectDiagnosis(const std::string& archive_file) {
  const std::string staging = StagingFolderOf(archive_file);
  const auto archive_host = platform::ToHostPath(archive_file);
  const auto staging_host = platform::ToHostPath(staging);
  if (!archive_host || !staging_host || *archive_host == *staging_host) {
    LOG("diagnosis archive path refused: {}", archive_file);
    return false;
  }
  base::RemoveTreeWithRetry(*archive_host);
  base::RemoveTreeWithRetry(*staging_host);
  std::error_code ec;
  fs::create_directories(*staging_host, ec);
  if (ec) {
    LOG("cannot create the diagnosis folder {}: {}", staging, ec.message());
    return false;
  }

  if (!WriteDiagnosisLog(*staging_host)) LOG("cannot write diagnosis.log");
  ExportEventLogs(staging);
  for (const LogSource& source : DiagnosisLogSources()) CopyTaggedLogs(source.tag, source.path, *staging_host);

  const bool packed = Pack(*staging_host, *archive_host);
  base::RemoveTreeWithRetry(*staging_host);
  return packed;
}

bool Upload(const std::string& archive_file, const std::string& remote_path) {
  const auto host = platform::ToHostPath(archive_file);
  std::error_code ec;
  if (!host || !fs::is_regular_file(*host, ec)) return false;
  // The remote path goes in as it is: the backend expects it unencoded.
  const net::BackendUrlPair urls = net::MakeBackendUrlPair(fmt::format(net::kUploadLogPathFormat, remote_path));
  const net::HttpResponse response = net::UploadFile(net::ChooseUrl(urls), archive_file);
  if (net::IsFailed(response)) {
    LOG("upload diagnosis fail, error code [{}], http code [{}]", response.error_code, response.http_code);
    return false;
  }
  return true;
}

DiagnosisStarter::DiagnosisStarter(Clock clock, Work work)
    : clock_(std::move(clock)), work_(std::move(work)), state_(std::make_shared<State>()) {}

DiagnosisStarter::~DiagnosisStarter() {
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  state_->finished.wait(lock, [&] {
    return std::all_of(state_->workers.begin(), state_->workers.end(), [](const auto& w) { return w->done; });
  });
  Reap(*state_, lock, false);
}

void DiagnosisStarter::Reap(State& state, std::unique_lock<std::mutex>& lock, bool all) {
  for (auto it = state.workers.begin(); it != state.workers.end();) {
    std::shared_ptr<Worker> worker = *it;
    if (!worker->done && !all) {
      ++it;
      continue;
    }
    it = state.workers.erase(it);
    lock.unlock();
    if (worker->done) {
      if (worker->thread.joinable()) worker->thread.join();
    } else {
      base::Log("DiagnosisStarter", "diagnosis package still running at exit, let go");
      worker->thread.detach();
    }
    lock.lock();
  }
}

std::string DiagnosisStarter::Start() {
  const Instant now = clock_();
  const DiagnosisPackage package = MakeDiagnosisPackage(now.wall, CurrentMachineFacts()->DeviceId());
  std::unique_lock lock(state_->mutex);
  Reap(*state_, lock, false);
  const bool too_soon = state_->last_start && now.steady - *state_->last_start < kDiagnosisSpacing;
  // Within the spacing the path has the same shape but names no package: the callers
  // only show and copy it.
  if (state_->stopped || too_soon) return package.remote_path;
  state_->last_start = now.steady;

  auto worker = std::make_shared<Worker>();
  try {
    worker->thread = std::thread([worker, state = state_, work = work_, package] {
      try {
        work(package);
      } catch (const std::exception& e) {
        base::Log("DiagnosisStarter", "diagnosis package failed: {}", e.what());
      }
      std::lock_guard done_lock(state->mutex);
      worker->done = true;
      state->finished.notify_all();
    });
  } catch (const std::system_error& e) {
    LOG("diagnosis thread not started: {}", e.what());
    return package.remote_path;
  }
  state_->workers.push_back(std::move(worker));
  return package.remote_path;
}

bool DiagnosisStarter::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  const bool all = state_->finished.wait_for(lock, limit, [&] {
    return std::all_of(state_->workers.begin(), state_->workers.end(), [](const auto& w) { return w->done; });
  });
  Reap(*state_, lock, false);
  return all;
}

void DiagnosisStarter::Stop(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  Wait(limit);
  std::unique_lock lock(state_->mutex);
  Reap(*state_, lock, true);
}

DiagnosisStarter& TheDiagnosisStarter() {
  // Never destroyed: Stop at shutdown decides what happens to a package still running.
  static DiagnosisStarter* starter = new DiagnosisStarter(
      [] {
        return DiagnosisStarter::Instant{std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
      },
      [](const DiagnosisPackage& package) {
        // The upload goes ahead whatever the collection gave: it fails on its own when
        // there is no archive.
        CollectDiagnosis(package.archive_file);
        Upload(package.archive_file, package.remote_path);
      });
  return *starter;
}

std::string StartDiagnosis() { return TheDiagnosisStarter().Start(); }

void StopDiagnosis(std::chrono::milliseconds limit) { TheDiagnosisStarter().Stop(limit); }

}  // namespace feedback
