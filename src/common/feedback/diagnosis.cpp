/*
 * Gathers diagnosis files into a staging folder of each package's own, packs them into a 7z
 * archive and uploads it, all on background threads. Packing uses a 7za.dll found on disk or
 * written out from the binary's resources. CollectDiagnosis clears and recreates the staging
 * folder, writes diagnosis.log, exports two event logs and copies the tagged logs. It then packs
 * and removes the staging folder whatever the outcome. DiagnosisStarter's Start, Wait, Stop and
 * destructor share one State with the worker threads under its mutex. Each thread marks its Worker
 * done and notifies `finished`, and Reap joins the finished threads with the lock released.
 */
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
#include "platform/resources.h"
#include "platform/signal_stack.h"
#include "platform/system_stores.h"

namespace feedback {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveStem = "VantrelDiagnosis";
constexpr std::string_view kArchiveLibraryName = "7za.dll";
// The last 72 hours of each event log.
constexpr std::string_view kEventQuery = "Event[System[TimeCreated[timediff(@SystemTime) <= 259200000]]]";

// Produces "yyyy/mm/dd" in local time, so the date takes three segments of the remote path.
// Sixteen bytes hold its ten characters and the terminator.
std::string LocalDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y/%m/%d", &local);
  return text;
}

// A channel that fails to export is printed and skipped, and the other channel is still exported.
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
      // On error, file_size returns the largest uintmax_t, which exceeds the bound. The `!ec` test
      // is therefore what keeps a failed size read from cutting the file.
      if (fs::file_size(*host, ec) > kLogTailBytes && !ec) {
        // The log is renamed aside and only its tail is copied back under the original name. If
        // the rename fails, the original stays whole and the remove finds nothing.
        const fs::path whole = host->string() + ".whole";
        fs::rename(*host, whole, ec);
        if (!ec && !CopyFileTail(whole, *host, kLogTailBytes)) LOG("cannot cut {} to its tail", target);
        fs::remove(whole, ec);
      }
    }
  }
}

// This is the same path that FindArchiveLibrary checks second and ArchiveLibrary writes to, so a
// library written once is found by later calls without being written again.
std::string ReleasedArchiveLibrary() {
  return base::ProductSettings::Get().TempFolder(base::kTempInstallResources) + "\\" + std::string(kArchiveLibraryName);
}

// "7za.dll" of the version folder, else the one the install stage writes into
// "install-resources".
std::optional<fs::path> FindArchiveLibrary() {
  const std::string engine = base::ProductSettings::Get().VersionFolder(base::kKindEngine);
  // The engine's version folder is tried first; a path that cannot be turned into a host path is
  // skipped.
  for (const std::string& file : {engine + "\\" + std::string(kArchiveLibraryName), ReleasedArchiveLibrary()}) {
    const auto host = platform::ToHostPath(file);
    std::error_code ec;
    if (host && fs::is_regular_file(*host, ec)) return host;
  }
  return std::nullopt;
}

bool CarriesArchiveLibrary() {
  // This only checks that the resource exists and is non-empty and writes nothing, so
  // CanPackDiagnosis has no effect on disk.
  const auto resource = platform::FindResource(platform::kArchiveModuleType, platform::kArchiveModuleId);
  return resource && !resource->empty();
}

// The library found on disk, else the one the binary carries written where the install
// stage would write it: help is asked for most after a download failed, before any
// extraction wrote it.
std::optional<fs::path> ArchiveLibrary() {
  if (auto found = FindArchiveLibrary()) return found;
  const std::string file = ReleasedArchiveLibrary();
  const auto host = platform::ToHostPath(file);
  if (!host) return std::nullopt;
  const int error = platform::WriteResourceFile(platform::kArchiveModuleType, platform::kArchiveModuleId, *host);
  if (error == 0) return host;
  // A binary without the resource gives nullopt with no log line; other write errors are logged.
  if (error != platform::kNoSuchResource) base::Log("CollectDiagnosis", "cannot write {}: {}", file, error);
  return std::nullopt;
}

bool Pack(const fs::path& staging, const fs::path& archive) {
  const auto library_path = ArchiveLibrary();
  if (!library_path) {
    base::Log("CollectDiagnosis", "no {} to pack the diagnosis with", kArchiveLibraryName);
    return false;
  }
  std::vector<std::string> files;
  std::error_code ec;
  // The error_code form turns an unreadable folder into an empty file list instead of an
  // exception, and an error while advancing ends the loop.
  for (auto it = fs::directory_iterator(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Only regular files that are not symlinks are packed; subfolders are left out.
    if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) files.push_back(it->path().string());
  }
  // Sorting makes the entry order of the archive independent of the order the directory lists its
  // files in.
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

// Integer division truncates toward zero; for example, 1,550 ns after the epoch gives 15 ticks.
std::int64_t TicksOf(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100;
}

DiagnosisPackage MakeDiagnosisPackage(std::chrono::system_clock::time_point when, std::string_view device_id) {
  // The same ticks name both the remote file and the local archive, so two packages started in
  // different ticks never share a local archive.
  const std::int64_t ticks = TicksOf(when);
  DiagnosisPackage package;
  package.remote_path = fmt::format("vantrel/diagnosis/{}/{}/{}.7z", LocalDate(when), device_id, ticks);
  package.archive_file = fmt::format("{}\\{}-{}.7z", base::TemporaryRoot(), kArchiveStem, ticks);
  return package;
}

// For example, "C:\T\VantrelDiagnosis-5.7z" becomes "C:\T\VantrelDiagnosis-5". A name without
// ".7z" comes back unchanged, and CollectDiagnosis refuses it.
std::string StagingFolderOf(std::string_view archive_file) {
  if (archive_file.ends_with(".7z")) archive_file.remove_suffix(3);
  return std::string(archive_file);
}

bool CollectDiagnosis(const std::string& archive_file) {
  const std::string staging = StagingFolderOf(archive_file);
  const auto archive_host = platform::ToHostPath(archive_file);
  const auto staging_host = platform::ToHostPath(staging);
  // Removing the staging tree would delete the archive when the two paths coincide, so that case
  // is refused along with any path that cannot be converted.
  if (!archive_host || !staging_host || *archive_host == *staging_host) {
    LOG("diagnosis archive path refused: {}", archive_file);
    return false;
  }
  // Leftovers of an earlier run under the same names are removed before anything is written.
  base::RemoveTreeWithRetry(*archive_host);
  base::RemoveTreeWithRetry(*staging_host);
  std::error_code ec;
  fs::create_directories(*staging_host, ec);
  if (ec) {
    LOG("cannot create the diagnosis folder {}: {}", staging, ec.message());
    return false;
  }

  // A failed step is only logged: the package goes on with whatever files it has.
  if (!WriteDiagnosisLog(*staging_host)) LOG("cannot write diagnosis.log");
  ExportEventLogs(staging);
  for (const LogSource& source : DiagnosisLogSources()) CopyTaggedLogs(source.tag, source.path, *staging_host);

  const bool packed = Pack(*staging_host, *archive_host);
  base::RemoveTreeWithRetry(*staging_host);
  return packed;
}

// Checked before a package starts, without writing the library out.
bool CanPackDiagnosis() { return FindArchiveLibrary() || CarriesArchiveLibrary(); }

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

DiagnosisStarter::DiagnosisStarter(Clock clock, Work work, CanMake can_make)
    : clock_(std::move(clock)), work_(std::move(work)), can_make_(std::move(can_make)), state_(std::make_shared<State>()) {}

// The destructor waits without a limit and then reaps with `all` false, so every thread it waited
// for is joined and none is detached.
DiagnosisStarter::~DiagnosisStarter() {
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  state_->finished.wait(lock, [&] {
    return std::all_of(state_->workers.begin(), state_->workers.end(), [](const auto& w) { return w->done; });
  });
  Reap(*state_, lock, false);
}

// Each worker is erased from the list while the lock is still held, so no other Reap can pick it
// up. The lock is released around the join or detach so that other callers are not held up
// meanwhile.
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
      // A detached thread keeps State alive through its own shared_ptr copy, so it can still lock
      // the mutex and mark itself done after being let go.
      worker->thread.detach();
    }
    lock.lock();
  }
}

std::optional<std::string> DiagnosisStarter::Start() {
  // The clock is read before locking, so the time does not include waiting for the mutex.
  const Instant now = clock_();
  std::unique_lock lock(state_->mutex);
  // Threads that have finished are joined first, so the worker list does not grow from one start
  // to the next.
  Reap(*state_, lock, false);
  if (state_->stopped) return std::nullopt;
  // Within the spacing the user is given the package of the last start, still being made
  // or made; never a path that names nothing.
  if (state_->last_start && now.steady - *state_->last_start < kDiagnosisSpacing) {
    if (state_->last_failed) return std::nullopt;
    return state_->last_path;
  }
  // An empty can_make counts as yes.
  if (can_make_ && !can_make_()) {
    LOG("no diagnosis package can be made here");
    return std::nullopt;
  }
  const DiagnosisPackage package = MakeDiagnosisPackage(now.wall, CurrentMachineFacts()->DeviceId());

  auto worker = std::make_shared<Worker>();
  try {
    // The lambda copies worker, state, work and package, so the thread never uses the starter's
    // own members.
    worker->thread = std::thread([worker, state = state_, work = work_, package] {
      platform::UseSignalStack();
      bool made = false;
      try {
        made = work(package);
      } catch (const std::exception& e) {
        base::Log("DiagnosisStarter", "diagnosis package failed: {}", e.what());
      }
      std::lock_guard done_lock(state->mutex);
      // The comparison keeps an older package's failure from marking a newer start that has since
      // replaced last_path.
      if (!made && state->last_path == package.remote_path) state->last_failed = true;
      worker->done = true;
      state->finished.notify_all();
    });
  } catch (const std::system_error& e) {
    LOG("diagnosis thread not started: {}", e.what());
    return std::nullopt;
  }
  // Start holds the mutex until these fields are set, so the thread's failure check at its end
  // always sees them.
  state_->last_start = now.steady;
  state_->last_path = package.remote_path;
  state_->last_failed = false;
  state_->workers.push_back(std::move(worker));
  return package.remote_path;
}

bool DiagnosisStarter::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // With the predicate, wait_for returns the predicate's value at the timeout. An empty list
  // returns true at once.
  const bool all = state_->finished.wait_for(lock, limit, [&] {
    return std::all_of(state_->workers.begin(), state_->workers.end(), [](const auto& w) { return w->done; });
  });
  Reap(*state_, lock, false);
  return all;
}

void DiagnosisStarter::Stop(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(state_->mutex);
    // `stopped` is set before the wait, so any Start during the wait returns nullopt.
    state_->stopped = true;
  }
  Wait(limit);
  std::unique_lock lock(state_->mutex);
  // With `all`, finished threads are joined and those still running are detached.
  Reap(*state_, lock, true);
}

DiagnosisStarter& TheDiagnosisStarter() {
  // Never destroyed: Stop at shutdown decides what happens to a package still running.
  static DiagnosisStarter* starter = new DiagnosisStarter(
      [] {
        // The steady clock measures the spacing; the wall clock names the package.
        return DiagnosisStarter::Instant{std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
      },
      [](const DiagnosisPackage& package) {
        // The upload goes ahead whatever the collection gave: it fails on its own when
        // there is no archive.
        const bool made = CollectDiagnosis(package.archive_file);
        // The upload result is dropped: Start's failure mark depends only on whether the archive
        // was made.
        Upload(package.archive_file, package.remote_path);
        return made;
      },
      CanPackDiagnosis);
  return *starter;
}

std::optional<std::string> StartDiagnosis() { return TheDiagnosisStarter().Start(); }

void StopDiagnosis(std::chrono::milliseconds limit) { TheDiagnosisStarter().Stop(limit); }

}  // namespace feedback
