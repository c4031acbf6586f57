#pragma once
// Diagnosis packages: the installer's and the product's logs, two event logs and a
// summary of the machine, packed into one 7z archive in the temporary root and uploaded
// to the backend in the background. The user quotes the archive's remote path to support.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace feedback {

// At most one package starts per this spacing.
inline constexpr std::chrono::seconds kDiagnosisSpacing{60};

struct DiagnosisPackage {
  std::string remote_path;   // "vantrel/diagnosis/<yyyy>/<mm>/<dd>/<device id>/<ticks>.7z"
  std::string archive_file;  // "<temporary root>\VantrelDiagnosis-<ticks>.7z"
};

// 100-nanosecond units since 1970.
std::int64_t TicksOf(std::chrono::system_clock::time_point when);
// The remote path and archive file of a package started at `when` (local date).
DiagnosisPackage MakeDiagnosisPackage(std::chrono::system_clock::time_point when, std::string_view device_id);
// Each package gathers its files in a folder of its own beside its archive (the archive
// file without ".7z"), so a package still being packed never loses its files to the next.
std::string StagingFolderOf(std::string_view archive_file);

// Builds the archive (Windows path): staging folder, "diagnosis.log", event logs, the
// collected logs, packing; the staging folder is removed whatever happened. False when
// no archive was made. A machine where no install reached extraction has no "7za.dll"
// yet: it is written from the binary's resources first.
bool CollectDiagnosis(const std::string& archive_file);

// Whether a package can be packed here: a "7za.dll" on disk, or one the binary carries.
bool CanPackDiagnosis();

// Sends the archive to the backend's upload path. False when the archive is missing or
// the upload failed (logged with its codes).
bool Upload(const std::string& archive_file, const std::string& remote_path);

// Starts packages at most once per kDiagnosisSpacing and owns the threads that build and
// send them.
class DiagnosisStarter {
 public:
  struct Instant {
    std::chrono::steady_clock::time_point steady;  // for the spacing
    std::chrono::system_clock::time_point wall;    // for the names
  };
  using Clock = std::function<Instant()>;
  // What a started package does on its own thread: CollectDiagnosis, then Upload. True
  // when the archive was made.
  using Work = std::function<bool(const DiagnosisPackage&)>;
  // Asked before a package starts: false when it could not be made here.
  using CanMake = std::function<bool()>;

  DiagnosisStarter(Clock clock, Work work, CanMake can_make = {});
  // Waits for the threads still running (none is let go here).
  ~DiagnosisStarter();
  DiagnosisStarter(const DiagnosisStarter&) = delete;
  DiagnosisStarter& operator=(const DiagnosisStarter&) = delete;

  // Never blocks on the package itself. The remote path of the package the user can
  // quote: the one started now, or within the spacing of the last start the package of
  // that start, unless it failed. Nullopt when there is no such package.
  std::optional<std::string> Start();

  // Waits up to `limit` for every started package to finish; true when none is left.
  // After Stop no package starts; threads still running at its end are let go.
  bool Wait(std::chrono::milliseconds limit);
  void Stop(std::chrono::milliseconds limit);

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  // Shared with the threads, which may outlive a Stop that let them go.
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<std::chrono::steady_clock::time_point> last_start;
    std::string last_path;
    bool last_failed = false;
    std::list<std::shared_ptr<Worker>> workers;
    bool stopped = false;
  };
  // Joins the threads that are done; with `all`, lets go of the others.
  static void Reap(State& state, std::unique_lock<std::mutex>& lock, bool all);

  Clock clock_;
  Work work_;
  CanMake can_make_;
  std::shared_ptr<State> state_;
};

// The process-wide starter: the system clocks, collection then upload.
DiagnosisStarter& TheDiagnosisStarter();

// TheDiagnosisStarter().Start(): the remote path to show the user, nullopt when no
// package is there to name.
std::optional<std::string> StartDiagnosis();

// At shutdown: gives a package still being made or sent up to `limit` to finish.
void StopDiagnosis(std::chrono::milliseconds limit);

}  // namespace feedback
