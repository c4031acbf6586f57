/*
 * StagingWorker extracts component archives on a background thread ahead of the install stage. Add
 * queues a component under mutex_ and starts the thread on first use. Run extracts each queued
 * component with retries and stores its attempts in done_. Take waits for a component's result and
 * releases it, and Finish cancels, joins and cleans the staging folder. held_ holds the lower-case
 * names the worker answers for, whether queued, in progress or done.
 */
#include "impl/archive_staging.h"

#include <system_error>
#include <utility>

#include "impl/component_download.h"
#include "impl/component_extraction.h"
#include "impl/component_install.h"
#include "impl/component_staging.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/signal_stack.h"
#include "platform/text.h"

namespace impl {
namespace {

// Component names are matched as Windows folder names are: ignoring case.
std::string Key(std::string_view name) { return platform::AsciiLower(name); }

}  // namespace

StagingWorker::StagingWorker(std::string data_directory, std::string download_directory, int attempts)
    : data_directory_(std::move(data_directory)), download_directory_(std::move(download_directory)), attempts_(attempts) {}

StagingWorker::~StagingWorker() { Finish(); }

// Callers hold mutex_. started_ is set before any step can fail, so a failed start is never
// retried; later calls report only whether a thread exists.
bool StagingWorker::StartLocked() {
  if (started_) return thread_.joinable();
  started_ = true;
  // Leftovers from earlier runs are removed before the module is written.
  CleanStagingLeftovers(data_directory_);
  // A library of its own inside staging: the install stage writes its copy only later.
  const auto root = platform::ToHostPath(StagingRoot(data_directory_));
  if (!root) return false;
  const std::filesystem::path module = *root / ".archive-module" / "7za.dll";
  // A nonzero result is a failure, and no thread is started.
  if (platform::WriteResourceFile(platform::kArchiveModuleType, platform::kArchiveModuleId, module) != 0) return false;
  module_ = module;
  try {
    thread_ = std::thread([this] {
      platform::UseSignalStack();
      Run();
    });
  } catch (const std::system_error&) {
    return false;  // the install stage extracts each archive in its turn
  }
  return true;
}

void StagingWorker::Add(const task::Component& component) {
  std::lock_guard lock(mutex_);
  // A name already held, even in another case, is ignored, and so is any Add after Cancel; such a
  // component is never held here.
  if (cancelled_ || held_.contains(Key(component.name))) return;
  // A component is skipped before the thread starts when its staging does not fit.
  if (!StagingFits(ExtractionFolder(data_directory_, component), ArchivePath(download_directory_, component))) return;
  if (!StartLocked()) return;
  held_.insert(Key(component.name));
  queue_.push_back(component);
  changed_.notify_all();
}

void StagingWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return cancelled_ || !queue_.empty(); });
    if (cancelled_) break;
    const task::Component component = std::move(queue_.front());
    queue_.pop_front();
    current_ = Key(component.name);
    // The lock is released during extraction so Add, Take and Holds do not block; current_ marks
    // the component in progress for Take.
    lock.unlock();
    const ExtractionPaths paths{platform::ToHostPath(StagingFolder(data_directory_, component)),
                                platform::ToHostPath(ArchivePath(download_directory_, component)), module_};
    auto attempts = ExtractWithRetry(paths, attempts_);
    lock.lock();
    // The attempts are stored under current_ before it is cleared, and waiting Take calls are
    // woken.
    done_[current_] = std::move(attempts);
    current_.clear();
    changed_.notify_all();
  }
  // What was queued and not begun is the install stage's to extract.
  for (const task::Component& component : queue_) held_.erase(Key(component.name));
  queue_.clear();
  changed_.notify_all();
}

void StagingWorker::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

// Finish can run more than once, since the destructor calls it. A second call finds nothing to
// join but cleans the staging folder again if the worker started.
void StagingWorker::Finish() {
  Cancel();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (started_) CleanStagingLeftovers(data_directory_);
  held_.clear();
  done_.clear();
}

bool StagingWorker::Started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::optional<std::vector<archive_kit::ArchiveResult>> StagingWorker::Take(const std::string& name) {
  const std::string key = Key(name);
  std::unique_lock lock(mutex_);
  // The wait ends when the name is not held, its result is done, or the worker was cancelled and
  // is not extracting it. A component queued but not begun at Cancel is released by Run, so Take
  // returns nullopt.
  changed_.wait(lock, [&] { return !held_.contains(key) || done_.contains(key) || (cancelled_ && current_ != key); });
  const auto it = done_.find(key);
  if (it == done_.end()) {
    // A result that is not there still releases the name, so the install stage extracts it itself.
    held_.erase(key);
    return std::nullopt;
  }
  auto attempts = std::move(it->second);
  done_.erase(it);
  held_.erase(key);
  return attempts;
}

bool StagingWorker::Holds(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return held_.contains(Key(name));
}

}  // namespace impl
