#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "veraz/cache_pool.h"
#include "veraz/result.h"

namespace veraz {

class SliceManager;

enum SliceStatus : int32_t {
  NOT_STARTED = 0,
  QUEUED = 1,
  DOWNLOADING = 2,
  FAILED = 3,
  COMPLETED = 4,
  ENDED_UNSIZED = 5,
};

// One byte range of the file with its own transfer and write cache. Everything but the
// two atomics is touched only by the job's thread; reporters and the running digest
// read the atomics.
class Slice {
 public:
  // `end` -1 makes the slice open-ended. A closed slice whose bytes are all on disk is
  // built COMPLETED.
  Slice(SliceManager* manager, int32_t index, int64_t begin, int64_t end, int64_t capacity);
  ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  int32_t index() const { return index_; }
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  bool open_ended() const { return end_ < 0; }
  // Bytes the range covers; -1 for an open-ended slice.
  int64_t length() const { return end_ < 0 ? -1 : end_ - begin_ + 1; }
  // Bytes on disk; read with acquire, so the bytes counted are visible to a reader.
  int64_t capacity() const { return capacity_.load(std::memory_order_acquire); }
  int64_t buffered() const { return buffered_.load(std::memory_order_relaxed); }
  int64_t done_bytes() const { return capacity() + buffered(); }
  bool complete_by_size() const { return end_ >= 0 && done_bytes() == length(); }

  SliceStatus status() const { return status_; }
  void set_status(SliceStatus status) { status_ = status; }
  int32_t failed_times() const { return failed_times_; }
  void add_failure() { ++failed_times_; }
  int64_t cache_size() const { return cache_size_; }
  CURL* curl() const { return curl_; }

  // Creates the transfer for the rest of the range and adds it to `multi`.
  Result Start(CURLM* multi, int64_t cache_size, int64_t speed_limit);
  // Ends the transfer and keeps or drops the cached bytes by status and policy.
  Result Stop(CURLM* multi);
  // Ends the transfer and drops every byte of the slice, whatever the policy.
  void Abandon(CURLM* multi);
  // The server answered this ranged request with the whole file.
  bool range_refused() const { return range_refused_; }
  // libcurl saw the refusal itself (a whole answer to a resumed open-ended request).
  void note_range_refused() { range_refused_ = true; }
  // Writes the cache to the file; true when all of it got there.
  bool Flush();
  // Body data of the transfer; returns `size` to go on, 0 to abort the transfer.
  size_t OnBody(const char* data, size_t size);

 private:
  bool FlushLocked();
  void ReleaseTransfer(CURLM* multi);
  void FreeCache();
  bool ResponseAcceptable();
  // The answer's Content-Range is exactly first-last (last -1: to the end of the file).
  bool ContentRangeMatches(int64_t first, int64_t last);
  // Forgets every byte of the slice (its cache included); the lock is held.
  void DropBytesLocked();

  SliceManager* manager_;
  int32_t index_;
  int64_t begin_;
  int64_t end_;
  std::atomic<int64_t> capacity_;
  CURL* curl_ = nullptr;
  curl_slist* header_chunk_ = nullptr;
  int64_t cache_size_ = 0;
  std::atomic<int64_t> buffered_{0};
  // From the manager's pool; goes back there when the slice stops.
  CacheBuffer cache_;
  SliceStatus status_ = NOT_STARTED;
  int32_t failed_times_ = 0;
  bool response_checked_ = false;
  bool range_refused_ = false;
  std::mutex lock_;
};

}  // namespace veraz
