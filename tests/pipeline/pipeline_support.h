#pragma once
// Shared pieces of the pipeline tests: a fresh prefix with the log of the test, a
// configuration record, hosts that stand where the install task would, and an event sink.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/base/log.h"
#include "global_config/global_config.h"
#include "platform/paths.h"
#include "task/component.h"
#include "task/task_seams.h"
#include "tests/support/event_recorder.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/text.h"

namespace pipeline_test {

using task::Component;
using task::ComponentType;

inline constexpr const char* kDownloadDirectory = "C:\\VantrelDownload";
inline constexpr const char* kDataDirectory = "C:\\ProgramData\\VantrelData";

inline std::filesystem::path Host(const std::string& windows_path) { return *platform::ToHostPath(windows_path); }

using support::ReadFile;

// Number of times `needle` occurs in `text`.
inline int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

using support::InOrder;

// The prefix, the log and the configuration of one test.
class Machine {
 public:
  Machine() {
    config.download_directory = kDownloadDirectory;
    config.data_directory = kDataDirectory;
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Ends the log and returns it.
  std::string Log() { return log_.Text(); }
  std::vector<support::Event> Events() const { return events_.Events(); }
  const std::filesystem::path& root() const { return prefix_.root(); }

  support::TempPrefix prefix_;
  config::GlobalConfig config;

 private:
  support::LogCapture log_{prefix_.root() / "log"};
  support::EventRecorder events_;
};

// Stands where the install task is for the downloads.
class RecordingDownloadHost : public task::DownloadHost {
 public:
  explicit RecordingDownloadHost(std::vector<Component> components) : components_(std::move(components)) {}

  std::vector<Component> TaskComponents() const override { return components_; }
  int WaitWhilePaused() override { return control.load(); }
  void RelayProgress(double percent, std::uint64_t, ComponentType) override {
    std::lock_guard lock(mutex_);
    relays_.push_back(percent);
  }
  void AddCompletedSize(std::uint64_t size) override { completed += size; }
  void PublishPausedIfRequested() override { ++paused_checks; }
  void PublishDownloadsFinished() override { ++finished; }

  std::vector<double> Relays() const {
    std::lock_guard lock(mutex_);
    return relays_;
  }

  std::atomic<int> control{0};
  std::atomic<std::uint64_t> completed{0};
  std::atomic<int> paused_checks{0};
  std::atomic<int> finished{0};

 private:
  std::vector<Component> components_;
  mutable std::mutex mutex_;
  std::vector<double> relays_;
};

// Stands where the install task is for the setups.
class RecordingInstallHost : public task::InstallHost {
 public:
  explicit RecordingInstallHost(std::vector<Component> components) : components_(std::move(components)) {}
  std::vector<Component> TaskComponents() const override { return components_; }
  void NotifyComponentInstalling(std::size_t index, ComponentType type) override {
    notices.emplace_back(index, type);
  }
  std::vector<std::pair<std::size_t, ComponentType>> notices;

 private:
  std::vector<Component> components_;
};

}  // namespace pipeline_test
