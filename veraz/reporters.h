#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "veraz/options.h"
#include "veraz/slice_manager.h"

namespace veraz {

// Calls progress_functor(total, downloaded) every 500 ms until the job's stop event.
class ProgressHandler {
 public:
  ProgressHandler(const Options* options, std::shared_ptr<SliceManager> manager);
  ~ProgressHandler();  // waits for the thread; the stop event must be set first
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;

 private:
  void Run();
  const Options* options_;
  std::shared_ptr<SliceManager> manager_;
  std::thread thread_;
};

// Calls speed_functor(bytes in the last second) every 1000 ms; bytes that were already
// there when it was created do not count.
class SpeedHandler {
 public:
  SpeedHandler(const Options* options, std::shared_ptr<SliceManager> manager);
  ~SpeedHandler();
  SpeedHandler(const SpeedHandler&) = delete;
  SpeedHandler& operator=(const SpeedHandler&) = delete;

 private:
  void Run();
  const Options* options_;
  std::shared_ptr<SliceManager> manager_;
  int64_t initial_;
  int64_t last_;
  std::thread thread_;
};

// Hashes the file's contiguous prefix while slices arrive (the manager's running digest),
// so that the digest at the end only has the tail left. Ends when destroyed or when the
// job's stop event is set.
class DigestHandler {
 public:
  DigestHandler(const Options* options, std::shared_ptr<SliceManager> manager);
  ~DigestHandler();
  DigestHandler(const DigestHandler&) = delete;
  DigestHandler& operator=(const DigestHandler&) = delete;

 private:
  void Run();
  bool Stopping() const { return done_.is_set() || options_->StopRequested(); }
  const Options* options_;
  std::shared_ptr<SliceManager> manager_;
  Event done_;
  std::thread thread_;
};

}  // namespace veraz
