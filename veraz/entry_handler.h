#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "veraz/file_info.h"
#include "veraz/options.h"
#include "veraz/reporters.h"
#include "veraz/result.h"
#include "veraz/slice_manager.h"

namespace veraz {

enum JobState : int32_t { JOB_STOPPED = 0, JOB_DOWNLOADING = 1, JOB_PAUSED = 2 };

// One download job on a thread of its own.
class EntryHandler {
 public:
  explicit EntryHandler(Options* options);
  ~EntryHandler();  // waits for the job's thread
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  std::shared_future<Result> Start();
  void Stop();
  void Pause();
  void Resume();
  JobState state() const { return static_cast<JobState>(state_.load()); }

 private:
  Result Run();
  Result Probe(FileInfo& info);
  Result Transfer();
  Result StartSlice(const std::shared_ptr<Slice>& slice, int64_t cache, int64_t speed);
  std::shared_ptr<Slice> ChooseNextSlice();
  void CollectFinished();
  void FallBackToOneStream();
  void DriveMulti(int* running);
  void WakeUp();
  Result Finish(Result outcome);

  Options* options_;
  CURL* probe_curl_ = nullptr;
  std::shared_ptr<SliceManager> slice_manager_;
  std::unique_ptr<ProgressHandler> progress_handler_;
  std::unique_ptr<SpeedHandler> speed_handler_;
  CURLM* multi_ = nullptr;
  std::mutex multi_mutex_;  // guards multi_'s lifetime against WakeUp from other threads
  std::atomic<bool> user_stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> transferring_{false};
  std::atomic<int32_t> state_{JOB_STOPPED};
  std::promise<Result> promise_;
  std::shared_future<Result> future_;
  std::thread thread_;
};

}  // namespace veraz
