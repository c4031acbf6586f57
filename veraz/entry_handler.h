#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "veraz/file_info.h"
#include "veraz/options.h"
#include "veraz/reporters.h"
#include "veraz/result.h"
#include "veraz/slice_manager.h"

namespace veraz {

enum JobState : int32_t { JOB_STOPPED = 0, JOB_DOWNLOADING = 1, JOB_PAUSED = 2 };

// A job gives up (and ends SLICE_DOWNLOAD_FAILED, its files kept for a later job) once
// slice starts have failed with no data received by any slice since (a trickle of fewer
// than platform::kLeastBytesPerIdle bytes is none), and either this many of them failed
// in a row (or twice thread_num when that is more), or no data came for a whole idle
// bound (platform::IdleTimeout()). So a server that is gone or holds
// every answer ends the job within about one idle bound instead of failing slice after
// slice of a large plan.
inline constexpr int kBarrenFailures = 16;

// One download job on a thread of its own, with its own copy of the options.
// Pause and resume act at any moment of a running job: a pause made while it probes
// holds the transfer before its first slice starts.
class EntryHandler {
 public:
  explicit EntryHandler(std::unique_ptr<Options> options);
  ~EntryHandler();  // waits for the job's thread
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  std::shared_future<Result> Start();
  // Safe from any thread, the job's own callbacks included, at any moment of the job.
  void Stop();
  void Pause();
  void Resume();
  JobState state() const { return static_cast<JobState>(state_.load()); }
  // Waits until the job's thread has ended (not from the job's own threads).
  void Wait();
  // The digest asked for by digest_type once the job ended SUCCESSED.
  std::optional<std::string> digest() const;

 private:
  Result Run();
  Result Probe(FileInfo& info);
  Result Transfer();
  Result StartSlice(const std::shared_ptr<Slice>& slice, int64_t cache, int64_t speed);
  std::shared_ptr<Slice> ChooseNextSlice();
  void CollectFinished();
  // Counts a failed slice start towards kBarrenFailures.
  void CountFailedAttempt();
  // True when it held the job (paused) at all.
  bool WaitWhilePaused();
  void FallBackToOneStream();
  void DriveMulti(int* running);
  // How long the next wait may last: libcurl's own time-out, within the caps.
  int WaitMs() const;
  // Waits up to `wait_ms` for activity on libcurl's sockets or a wake-up, and counts it.
  CURLMcode PollMulti(int wait_ms);
  void WakeUp();
  Result Finish(Result outcome);

  std::unique_ptr<Options> owned_options_;
  Options* options_;
  CURL* probe_curl_ = nullptr;
  std::shared_ptr<SliceManager> slice_manager_;
  std::unique_ptr<ProgressHandler> progress_handler_;
  std::unique_ptr<SpeedHandler> speed_handler_;
  std::unique_ptr<DigestHandler> digest_handler_;
  CURLM* multi_ = nullptr;
  std::mutex multi_mutex_;  // guards multi_'s lifetime against WakeUp from other threads
  std::atomic<bool> user_stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int32_t> state_{JOB_STOPPED};
  // Orders the state changes of the caller's threads against the job's end, so that a
  // late pause cannot leave a finished job looking paused.
  mutable std::mutex state_mutex_;
  std::condition_variable pause_changed_;  // with state_mutex_: a resume or stop
  std::optional<std::string> digest_;  // guarded by state_mutex_
  std::optional<std::string> empty_file_digest_;  // the job's thread only
  int barren_failures_ = 0;               // the job's thread only
  // Waits of the job's thread, logged when the transfer ends (the job's thread only): a
  // wait that ran its full length with nothing happening, while slices were due, is time
  // the download stood still.
  struct WaitCounts {
    int64_t waits = 0;
    int64_t ran_out = 0;
    int64_t outlasted_pause = 0;  // paused waits that went on after the pause had ended
  };
  WaitCounts wait_counts_;
  int64_t received_at_last_failure_ = 0;  // the job's thread only
  int64_t received_seen_ = 0;             // the job's thread only
  int64_t last_data_ms_ = 0;              // when received_seen_ last grew; the job's thread only
  std::mutex wait_mutex_;  // one waiter joins the thread
  std::promise<Result> promise_;
  std::shared_future<Result> future_;
  std::thread thread_;
};

}  // namespace veraz
