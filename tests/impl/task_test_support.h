/*
 * Provides test doubles for the install task's seams and driver, plus helpers that build component
 * lists and read product registry keys. Each recorder appends what it receives under its own mutex
 * and returns copies, so the test thread can read while the task runs on another thread. Scripted
 * seams share Gate objects: a seam opens `entered` when the task reaches it and, when told to hold
 * or hang, waits on `release` until the test opens it, which lets a test act in the middle of a
 * stage. The source, downloader and installer doubles write their error code into the shared
 * GlobalConfig before failing, where the tests read it back.
 */
#pragma once
// Shared pieces of the task and driver tests: a fresh machine prefix, a configuration
// record, the stage seams driven by the tests, and recorders for what the task reports.

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "global_config/global_config.h"
#include "impl/install_impl.h"
#include "impl/install_notify.h"
#include "platform/prefix.h"
#include "report/reporter.h"
#include "task/error_codes.h"
#include "task/task_seams.h"
#include "tests/support/event_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_prefix.h"

namespace task_test {

using task::Component;
using task::ComponentType;

using support::TempPrefix;

using support::LogCapture;

// Signals between a test and a seam running on the task thread.
class Gate {
 public:
  // Sets the flag under the lock and notifies after releasing it. The gate stays open, so every
  // later Wait returns at once.
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    // The predicate form copes with spurious wakeups and with an Open that came before the Wait.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Everything the task reported, in order.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so the caller never holds the lock.
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  // Mutable so that the const Entries can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

using support::Event;
using support::EventRecorder;

// A driver that only records the notices it receives.
class NoticeRecorder : public impl::IInstallNotify {
 public:
  // Forwards to HandleNotice, so notices recorded through either entry point end up in one list.
  void Notify(impl::InstallNotice notice) override { HandleNotice(notice); }
  void NotifyAppState(impl::AppInstallState) override {}
  void HandleNotice(impl::InstallNotice notice) override {
    std::lock_guard lock(mutex_);
    notices_.push_back(notice);
  }
  void HandleAppState(impl::AppInstallState) override {}
  void OnUserInstallCtrl(impl::InstallCtrl) override {}
  std::vector<impl::InstallNotice> Notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  // Just the codes of the recorded notices, in arrival order.
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& n : Notices()) codes.push_back(n.code);
    return codes;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<impl::InstallNotice> notices_;
};

class RecordingPublisher : public task::InstallStatePublisher {
 public:
  void SendInstallState(const task::InstallStateUpdate& update) override {
    std::lock_guard lock(mutex_);
    updates_.push_back(update);
  }
  // Records each stop query as a channel and timeout pair, without acting on it.
  void QueryStopDownload(std::uint64_t channel_id, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    stop_queries_.emplace_back(channel_id, timeout);
  }
  std::vector<task::InstallStateUpdate> Updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  std::vector<std::string> States() const {
    std::vector<std::string> states;
    for (const auto& u : Updates()) states.push_back(u.state);
    return states;
  }
  std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> StopQueries() const {
    std::lock_guard lock(mutex_);
    return stop_queries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<task::InstallStateUpdate> updates_;
  std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> stop_queries_;
};

// The backend answer (or a failure with its error code).
class FixedSource : public task::ComponentSource {
 public:
  // An empty list means the backend failed; error_code defaults to 0.
  FixedSource(config::GlobalConfig& config, std::optional<task::ClientUpdateInfo> list, int error_code = 0)
      : config_(config), list_(std::move(list)), error_code_(error_code) {}
  // Counts each request. On failure it stores the error code in the configuration before returning
  // the empty answer.
  std::optional<task::ClientUpdateInfo> ObtainComponentList() override {
    ++requests;
    if (!list_) config_.error_code = error_code_;
    return list_;
  }
  std::atomic<int> requests{0};

 private:
  config::GlobalConfig& config_;
  std::optional<task::ClientUpdateInfo> list_;
  int error_code_;
};

// Downloads that succeed (or fail) at once, or block until released or stopped. Honours
// the task's control like the real download: waits while paused, a stop ends with 102.
class ScriptedDownloader : public task::ComponentDownloader {
 public:
  ScriptedDownloader(config::GlobalConfig& config, bool succeed = true, bool block = false)
      : config_(config), succeed_(succeed), block_(block) {}

  // Reports nothing cached.
  bool CheckComponentCache(task::DownloadHost&) override { return false; }
  // Opens `entered` first, so the test knows the stage began even when it blocks. A blocking
  // download waits for Release or Stop, then honours pause and stop through the host. A stop fails
  // with kErrorCancelled and a scripted failure with kErrorDownload. Otherwise every component is
  // reported at 100 with its full size before the finish is published.
  bool Download(task::DownloadHost& host) override {
    entered.Open();
    if (block_) {
      std::unique_lock lock(mutex_);
      // The flags persist, so a Release or Stop that came before this wait still lets it through.
      cv_.wait(lock, [this] { return released_ || stopped_; });
    }
    if (host.WaitWhilePaused() == impl::kControlStopped) {
      config_.error_code = task::kErrorCancelled;
      return false;
    }
    host.PublishPausedIfRequested();
    if (!succeed_) {
      config_.error_code = task::kErrorDownload;
      return false;
    }
    for (const auto& component : host.TaskComponents()) {
      host.RelayProgress(100, component.size, component.type);
      host.AddCompletedSize(component.size);
    }
    host.PublishDownloadsFinished();
    return true;
  }
  // Counts the call and wakes a blocked Download, which then sees the stop through the host's
  // control.
  void Stop() override {
    ++stops;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  // Counts the call and always accepts the pause.
  bool Pause() override {
    ++pauses;
    return true;
  }
  void Resume() override { ++resumes; }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

  Gate entered;
  std::atomic<int> stops{0};
  std::atomic<int> pauses{0};
  std::atomic<int> resumes{0};

 private:
  config::GlobalConfig& config_;
  bool succeed_;
  bool block_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopped_ = false;
};

// Component setups: report each component, optionally hang (a setup that never exits)
// until released, or fail with error code 3.
class ScriptedInstaller : public task::ComponentInstaller {
 public:
  explicit ScriptedInstaller(config::GlobalConfig& config, bool succeed = true, bool hang = false)
      : config_(config), succeed_(succeed), hang_(hang) {}
  bool ReleaseUnzipTool(const std::string& path) override {
    std::lock_guard lock(mutex_);
    released_path_ = path;
    return true;
  }
  // Announces every component by index and type before opening `entered`, so a test woken by the
  // gate sees all the notices. A hanging setup then waits on `release`.
  bool InstallComps(task::InstallHost& host) override {
    const auto components = host.TaskComponents();
    for (std::size_t i = 0; i < components.size(); ++i) host.NotifyComponentInstalling(i, components[i].type);
    entered.Open();
    if (hang_) release.Wait();
    // The error code is written before returning, so the task finds it when it handles the
    // failure.
    if (!succeed_) config_.error_code = task::kErrorSetup;
    return succeed_;
  }
  std::string ReleasedPath() {
    std::lock_guard lock(mutex_);
    return released_path_;
  }

  Gate entered;
  Gate release;

 private:
  config::GlobalConfig& config_;
  bool succeed_;
  bool hang_;
  std::mutex mutex_;
  std::string released_path_;
};

// Records each registration call in the journal. Only the switch can be scripted to fail or to
// hold.
class RecordingRegistration : public task::ProductRegistration {
 public:
  explicit RecordingRegistration(bool switch_result = true) : switch_result_(switch_result) {}
  bool RegisterUninstallInfo(const std::string& version) override {
    journal.Add("uninstall " + version);
    return true;
  }
  bool WriteAutoStartSwitches() override {
    journal.Add("autostart");
    return true;
  }
  // Records the version and options, opens `entered`, then, when hold is set, waits on `release`
  // before returning the scripted result.
  bool SwitchToNormalMode(const std::string& version, const task::SwitchOptions& options) override {
    journal.Add("switch " + version);
    {
      std::lock_guard lock(mutex_);
      options_ = options;
    }
    entered.Open();
    // hold is read without a lock, so it must be set before the task starts.
    if (hold) release.Wait();
    return switch_result_;
  }
  // Empty until the switch has been called.
  std::optional<task::SwitchOptions> Options() {
    std::lock_guard lock(mutex_);
    return options_;
  }

  Journal journal;
  bool hold = false;
  Gate entered;
  Gate release;

 private:
  bool switch_result_;
  std::mutex mutex_;
  std::optional<task::SwitchOptions> options_;
};

class RecordingToast : public task::StartToast {
 public:
  // Each toast is recorded as title|body.
  void Show(const std::string& title, const std::string& body) override { journal.Add(title + "|" + body); }
  Journal journal;
};

inline Component MakeComponent(std::string name, ComponentType type, std::uint64_t size) {
  Component c;
  c.name = std::move(name);
  c.type = type;
  c.size = size;
  c.url = "http://127.0.0.1/" + c.name + ".7z";
  c.md5 = "00112233445566778899aabbccddeeff";
  c.version = "1.2.3.4";
  return c;
}

// exp_id defaults to "exp-7"; passing std::nullopt builds a list without one.
inline task::ClientUpdateInfo MakeList(std::vector<Component> components, std::optional<std::string> exp_id = "exp-7") {
  task::ClientUpdateInfo info;
  info.version = "9.8.7.6";
  info.exp_id = std::move(exp_id);
  info.components = std::move(components);
  return info;
}

// The product's machine key, as given by the ProductSettings instance.
inline std::string MachineKey() { return base::ProductSettings::Get().MachineKey(); }

inline bool KeyExists(platform::Hive hive, const std::string& key) {
  return platform::RegistryKey::Open(hive, key).has_value();
}

}  // namespace task_test
