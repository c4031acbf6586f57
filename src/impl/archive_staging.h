#pragma once
// Extracts archives into staging while the rest of the task goes on: the download stage
// hands over each archive once it is verified, one worker thread extracts them in that
// order, and the install stage takes each result when it reaches the component. Nothing
// here logs; the install reports the attempts in its own order.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kits/archive/archive_result.h"
#include "task/component.h"

namespace impl {

// What the download stage tells about the archives it has made ready.
class ArchiveStaging {
 public:
  virtual ~ArchiveStaging() = default;
  // The archive of `component` is in the download directory with its MD5 checked.
  virtual void ArchiveReady(const task::Component& component) = 0;
  // The downloads ended without success: nothing staged will be swapped in.
  virtual void DownloadsFailed() = 0;
};

class StagingWorker {
 public:
  StagingWorker(std::string data_directory, std::string download_directory, int attempts);
  ~StagingWorker();
  StagingWorker(const StagingWorker&) = delete;
  StagingWorker& operator=(const StagingWorker&) = delete;

  // Queues the component's archive. The first call of a run cleans what an earlier run
  // left staged and starts the thread. A second component of the same name, one without
  // room beside its folder, or any after Cancel is left to the install stage.
  void Add(const task::Component& component);
  // No extraction starts any more; from any thread, never blocks.
  void Cancel();
  // Cancels, waits for the extraction under way, and removes everything staged.
  void Finish();

  bool Started() const;
  // When the worker took the component: waits for its extraction and hands over the
  // attempts (the staged folder is then the caller's). nullopt when it did not, or was
  // cancelled before reaching it.
  std::optional<std::vector<archive_kit::ArchiveResult>> Take(const std::string& name);
  // True while the component is queued, under way or done and not taken.
  bool Holds(const std::string& name) const;

 private:
  void Run();
  bool StartLocked();

  const std::string data_directory_;
  const std::string download_directory_;
  const int attempts_;
  std::optional<std::filesystem::path> module_;  // the archive library this worker loads

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<task::Component> queue_;
  std::set<std::string> held_;  // lower-case names queued, under way or done
  std::map<std::string, std::vector<archive_kit::ArchiveResult>> done_;
  std::string current_;  // lower-case name under way, empty when idle
  bool started_ = false;
  bool cancelled_ = false;
  std::thread thread_;  // joined by Finish and the destructor
};

}  // namespace impl
