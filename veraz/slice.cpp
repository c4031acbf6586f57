#include "veraz/slice.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "veraz/content_range.h"
#include "veraz/engine_log.h"
#include "veraz/slice_manager.h"
#include "veraz/tls.h"
#include "veraz/transfer_bounds.h"

namespace veraz {

namespace {

// libcurl's receive buffer. Larger reads mean fewer callbacks and fewer passes of the
// transfer loop per megabyte.
constexpr long kReceiveBuffer = 256 * 1024;

// A cache is written out once this much of it is filled (or when full, if smaller). Half
// a megabyte is still in the core's own cache when the kernel copies it into the file's
// pages; at 2 MiB that copy came from memory and the engine spent twice curl's CPU.
constexpr int64_t kWriteOutAt = 512 * 1024;

size_t SliceWriteBodyCallback(char* data, size_t size, size_t count, void* user) {
  return static_cast<Slice*>(user)->OnBody(data, size * count);
}

void LogSetopt(const Options& options, CURLcode code, const char* text) {
  if (code != CURLE_OK) EngineLog(options, "%s failed, return: %ld.\n", text, static_cast<long>(code));
}

}  // namespace

Slice::Slice(SliceManager* manager, int32_t index, int64_t begin, int64_t end, int64_t capacity)
    : manager_(manager), index_(index), begin_(begin), end_(end), capacity_(capacity) {
  if (end_ >= 0 && capacity == end_ - begin_ + 1) status_ = COMPLETED;
}

Slice::~Slice() {
  if (header_chunk_ != nullptr) curl_slist_free_all(header_chunk_);
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

void Slice::FreeCache() {
  if (cache_ && manager_ != nullptr) manager_->cache_pool().Give(std::move(cache_));
  cache_.reset();
  cache_size_ = 0;
}

Result Slice::Start(CURLM* multi, int64_t cache_size, int64_t speed_limit) {
  if (manager_ == nullptr || manager_->options() == nullptr) return UNKNOWN_ERROR;
  const Options& options = *manager_->options();
  status_ = DOWNLOADING;
  response_checked_ = false;
  range_refused_ = false;
  cache_size_ = 0;
  if (cache_size > 0) {
    FreeCache();
    cache_ = manager_->cache_pool().Take(cache_size);
    // Without a cache the slice writes straight to the file.
    if (cache_) cache_size_ = cache_size;
  }
  buffered_.store(0, std::memory_order_relaxed);

  curl_ = curl_easy_init();
  if (curl_ == nullptr) {
    EngineLog(options, "curl_easy_init failed.\n");
    FreeCache();
    return INIT_CURL_FAILED;
  }
  const std::string& url = manager_->redirect_url().empty() ? manager_->url() : manager_->redirect_url();
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L), "curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L)");
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_URL, url.c_str()),
            "curl_easy_setopt(curl_, CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : url.c_str()))");
  if (!options.proxy.empty()) {
    LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_PROXY, options.proxy.c_str()),
              "curl_easy_setopt(curl_, CURLOPT_PROXY, slice_manager_->options()->proxy.c_str())");
  }
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L), "curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L)");
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L),
            "curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L)");
  ApplyTlsOptions(curl_, options);
  ApplyRedirectRules(curl_, url, options);
  // An error page is not file data.
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_FAILONERROR, 1L),
            "curl_easy_setopt(curl_, CURLOPT_FAILONERROR, 1L)");
  // Bounded always: a stalled or trickling server fails the slice, which is retried.
  ApplyTransferBounds(curl_, options, true);
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L), "curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L)");
  if (speed_limit > 0) {
    LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(speed_limit)),
              "curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed)");
  }
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L),
            "curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L)");
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kReceiveBuffer),
            "curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kReceiveBuffer)");
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, SliceWriteBodyCallback),
            "curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback)");
  LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this), "curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this)");
  if (!options.http_headers.empty()) {
    if (header_chunk_ != nullptr) curl_slist_free_all(header_chunk_);
    header_chunk_ = nullptr;
    for (const auto& [name, value] : options.http_headers) {
      header_chunk_ = curl_slist_append(header_chunk_, (name + ": " + value).c_str());
    }
    LogSetopt(options, curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_),
              "curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_)");
  }

  const int64_t from = begin_ + capacity();
  if (open_ended()) {
    EngineLog(options, "Slice<%d>, Range: %lld-INFINITE.\n", index_, static_cast<long long>(from));
    const CURLcode code = curl_easy_setopt(curl_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
    if (code != CURLE_OK) {
      EngineLog(options, "CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(code),
                curl_easy_strerror(code));
      ReleaseTransfer(nullptr);
      FreeCache();
      return SET_CURL_OPTION_FAILED;
    }
  } else {
    char range[64];
    std::snprintf(range, sizeof(range), "%lld-%lld", static_cast<long long>(from), static_cast<long long>(end_));
    EngineLog(options, "Slice<%d>, Range: %s.\n", index_, range);
    const CURLcode code = curl_easy_setopt(curl_, CURLOPT_RANGE, range);
    if (code != CURLE_OK) {
      EngineLog(options, "CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(code), curl_easy_strerror(code));
      ReleaseTransfer(nullptr);
      FreeCache();
      status_ = FAILED;
      return SET_CURL_OPTION_FAILED;
    }
  }
  const CURLMcode mcode = curl_multi_add_handle(multi, curl_);
  if (mcode != CURLM_OK) {
    EngineLog(options, "curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(mcode), curl_multi_strerror(mcode));
    ReleaseTransfer(nullptr);
    FreeCache();
    return ADD_CURL_HANDLE_FAILED;
  }
  return SUCCESSED;
}

void Slice::ReleaseTransfer(CURLM* multi) {
  if (curl_ != nullptr && multi != nullptr) {
    const CURLMcode mcode = curl_multi_remove_handle(multi, curl_);
    if (mcode != CURLM_OK && manager_ != nullptr) {
      EngineLog(*manager_->options(), "curl_multi_remove_handle failed: %ld(%s).\n", static_cast<long>(mcode),
                curl_multi_strerror(mcode));
    }
  }
  if (header_chunk_ != nullptr) {
    curl_slist_free_all(header_chunk_);
    header_chunk_ = nullptr;
  }
  if (curl_ != nullptr) {
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
  }
}

Result Slice::Stop(CURLM* multi) {
  ReleaseTransfer(multi);
  const int32_t policy = manager_ != nullptr ? manager_->options()->interrupted_slice_policy : 0;
  // Every byte a slice holds passed its answer's checks (status, Content-Range, bounds,
  // the write): bytes that fail one are never counted. So the default policy 0 keeps what
  // a dropped or stopped transfer delivered, and the next start continues after it.
  // Policy 1 drops the bytes of a failed transfer; any other keeps everything.
  const bool keep = !(status_ == FAILED && policy == 1);
  Result result = SUCCESSED;
  {
    std::lock_guard lock(lock_);
    if (keep) {
      if (!FlushLocked()) result = FLUSH_TMP_FILE_FAILED;
    } else {
      DropBytesLocked();
    }
    FreeCache();
    buffered_.store(0, std::memory_order_relaxed);
  }
  return result;
}

bool Slice::Flush() {
  std::lock_guard lock(lock_);
  return FlushLocked();
}

bool Slice::FlushLocked() {
  const int64_t wanted = buffered();
  if (!cache_ || wanted < 1) return true;
  const auto& file = manager_->target_file();
  if (!file) {
    EngineLog(*manager_->options(), "Slice[%d] flush to disk failed: %lld/%lld.\n", index_, 0LL,
              static_cast<long long>(wanted));
    return false;
  }
  const int64_t written = file->write(begin_ + capacity(), cache_.get(), wanted);
  capacity_.fetch_add(written, std::memory_order_release);
  buffered_.store(0, std::memory_order_relaxed);
  if (written != wanted) {
    // What did not reach the disk is gone; the slice resumes after what did.
    EngineLog(*manager_->options(), "Slice[%d] flush to disk failed: %lld/%lld.\n", index_,
              static_cast<long long>(written), static_cast<long long>(wanted));
    return false;
  }
  return true;
}

bool Slice::ResponseAcceptable() {
  long code = 0;
  if (curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return false;
  const int64_t from = begin_ + capacity();
  if (code == 206) {
    // A part is taken only for the very range asked for: bytes of another range would
    // land at this slice's offset.
    const int64_t last = open_ended() ? -1 : end_;
    if (ContentRangeMatches(from, last)) return true;
    return false;
  }
  if (code != 200) return false;
  // A whole-file answer is right only where the slice starts at 0 and reaches the end
  // of the file; elsewhere it would put the wrong bytes at this slice's offset.
  const bool from_zero = from == 0;
  if (from_zero && (open_ended() || end_ == manager_->file_size() - 1)) return true;
  range_refused_ = true;
  return false;
}

bool Slice::ContentRangeMatches(int64_t first, int64_t last) {
  curl_header* header = nullptr;
  if (curl_easy_header(curl_, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr) {
    EngineLog(*manager_->options(), "Slice<%d> partial answer without Content-Range.\n", index_);
    return false;
  }
  const std::string_view text = header->value;
  const RangeAnswer answer = ParseContentRange(text);
  const int64_t size = manager_->file_size();
  // An open-ended slice asks for everything from `first`: the answer runs to the end.
  const bool ok = answer.valid && answer.first == first &&
                  (last >= 0 ? answer.last == last : (answer.total < 0 || answer.last == answer.total - 1)) &&
                  (size < 0 || answer.total < 0 || answer.total == size);
  if (!ok) {
    EngineLog(*manager_->options(), "Slice<%d> Content-Range mismatch: %s.\n", index_, header->value);
  }
  return ok;
}

void Slice::Abandon(CURLM* multi) {
  ReleaseTransfer(multi);
  range_refused_ = false;
  std::lock_guard lock(lock_);
  DropBytesLocked();
  FreeCache();
}

void Slice::DropBytesLocked() {
  // Told first: the bytes on disk will be written again, which a digest of them must see.
  if (capacity() > 0 && manager_ != nullptr) manager_->DroppedBytesFrom(begin_);
  capacity_.store(0, std::memory_order_release);
  buffered_.store(0, std::memory_order_relaxed);
}

size_t Slice::OnBody(const char* data, size_t size) {
  if (size == 0) return 0;
  std::lock_guard lock(lock_);
  const auto& file = manager_->target_file();
  if (!file) return 0;
  if (!response_checked_) {
    if (!ResponseAcceptable()) return 0;
    response_checked_ = true;
  }
  const int64_t chunk = static_cast<int64_t>(size);
  // Never write past the slice, past a known file end, or, for a file of unknown size,
  // past the largest file the options allow: a server sending more than asked would
  // otherwise overwrite the neighbouring slice or fill the disk.
  const int64_t limit = !open_ended()                  ? length()
                        : manager_->file_size() >= 0 ? manager_->file_size() - begin_
                                                       : manager_->options()->max_file_size - begin_;
  if (capacity() + buffered() + chunk > limit) {
    if (open_ended() && manager_->file_size() < 0) {
      EngineLog(*manager_->options(), "Slice<%d> passed the file size limit: %lld.\n", index_,
                static_cast<long long>(manager_->options()->max_file_size));
    }
    return 0;
  }

  manager_->CountReceived(chunk);
  if (cache_size_ > 0) {
    if (cache_size_ - buffered() >= chunk) {
      std::memcpy(cache_.get() + buffered(), data, size);
      buffered_.fetch_add(chunk, std::memory_order_relaxed);
      // Written out while the bytes are still in the processor's caches: a large cache
      // filled slowly would be cold by the time it is full, and copying it out again
      // from memory costs more than the larger write saves.
      if (buffered() >= kWriteOutAt && !FlushLocked()) return 0;
      return size;
    }
    if (!FlushLocked()) return 0;
    if (chunk <= cache_size_) {
      std::memcpy(cache_.get(), data, size);
      buffered_.store(chunk, std::memory_order_relaxed);
      return size;
    }
    const int64_t written = file->write(begin_ + capacity(), data, chunk);
    capacity_.fetch_add(written, std::memory_order_release);
    if (written != chunk) {
      EngineLog(*manager_->options(), "Warning: only write a part of buffer to file: %lld/%lld.\n",
                static_cast<long long>(written), static_cast<long long>(chunk));
      return 0;
    }
    return size;
  }
  const int64_t written = file->write(begin_ + capacity(), data, chunk);
  capacity_.fetch_add(written, std::memory_order_release);
  return written == chunk ? size : 0;
}

}  // namespace veraz
