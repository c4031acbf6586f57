/*
 * Runs three background threads over a job's SliceManager: one reports progress every half second,
 * one reports speed every second, and one hashes the contiguous prefix as it grows. Each loop ends
 * once a stop is requested. The progress and speed destructors only join their threads, so the
 * stop event must be set first.
 */
#include "veraz/reporters.h"

#include "platform/signal_stack.h"

namespace veraz {

ProgressHandler::ProgressHandler(const Options* options, std::shared_ptr<SliceManager> manager)
    : options_(options), manager_(std::move(manager)), thread_([this] { platform::UseSignalStack(); Run(); }) {}

ProgressHandler::~ProgressHandler() {
  if (thread_.joinable()) thread_.join();
}

void ProgressHandler::Run() {
  for (;;) {
    // The wait doubles as the interval; once the event is set it returns at once, and the check
    // below ends the loop.
    options_->stop_event->wait(500);
    if (options_->StopRequested()) return;
    options_->progress_functor(manager_->file_size(), manager_->DownloadedBytes());
  }
}

SpeedHandler::SpeedHandler(const Options* options, std::shared_ptr<SliceManager> manager)
    : options_(options),
      manager_(std::move(manager)),
      initial_(manager_->DownloadedBytes()),
      last_(initial_),
      thread_([this] { platform::UseSignalStack(); Run(); }) {}

SpeedHandler::~SpeedHandler() {
  if (thread_.joinable()) thread_.join();
}

void SpeedHandler::Run() {
  for (;;) {
    options_->stop_event->wait(1000);
    if (options_->StopRequested()) return;
    const int64_t sum = manager_->DownloadedBytes();
    // After a discarded slice the sum drops; report again once it has climbed back.
    if (sum < last_) continue;
    // Bytes present when the handler was made never count, because last_ starts at initial_.
    options_->speed_functor(sum - last_);
    last_ = sum;
  }
}

DigestHandler::DigestHandler(const Options* options, std::shared_ptr<SliceManager> manager)
    : options_(options), manager_(std::move(manager)), thread_([this] { platform::UseSignalStack(); Run(); }) {}

DigestHandler::~DigestHandler() {
  done_.set();
  if (thread_.joinable()) thread_.join();
}

void DigestHandler::Run() {
  PrefixDigest* digest = manager_->running_digest();
  if (digest == nullptr) return;
  const auto stop = [this] { return Stopping(); };
  while (!Stopping()) {
    // A failed read is left to the digest at the end, which reads what is missing.
    digest->Advance(manager_->ContiguousBytes(), stop);
    done_.wait(50);
  }
}

}  // namespace veraz
