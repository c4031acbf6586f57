#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "veraz/cache_pool.h"
#include "veraz/options.h"
#include "veraz/prefix_digest.h"
#include "veraz/result.h"
#include "veraz/slice.h"
#include "veraz/target_file.h"

namespace veraz {

// The slices of one job, its temporary file and its index file.
class SliceManager {
 public:
  SliceManager(const Options* options, std::string redirect_url);
  ~SliceManager();
  SliceManager(const SliceManager&) = delete;
  SliceManager& operator=(const SliceManager&) = delete;

  const Options* options() const { return options_; }
  const std::string& url() const { return options_->url; }
  const std::string& redirect_url() const { return redirect_url_; }
  int64_t file_size() const { return file_size_; }
  const std::string& content_md5() const { return content_md5_; }
  void SetFileInfo(int64_t file_size, std::string content_md5);
  const std::string& index_file_path() const { return index_file_path_; }
  std::string temp_file_path() const;
  std::vector<std::shared_ptr<Slice>>& slices() { return slices_; }
  const std::shared_ptr<TargetFile>& target_file() const { return target_file_; }
  CachePool& cache_pool() { return cache_pool_; }

  // Fresh plan and preallocated temporary file.
  Result MakeSlices(bool accept_ranges);
  // Continues from the index beside the target, or tells why that is not possible.
  Result LoadExistSlice(int64_t file_size, const std::string& content_md5);
  // Replaces the plan by one open-ended slice (for a server that ignores ranges).
  void UseSingleSlice();
  void FlushAllSlices();
  bool UpdateIndexFile();
  // Sum of the bytes every slice holds, on disk or cached.
  int64_t DownloadedBytes() const;
  // End of the run of bytes on disk that starts at offset 0.
  int64_t ContiguousBytes() const;
  Result CheckCompletion(bool verify);
  // Stops every slice and records the index; the files stay for a later job.
  Result StopAndRecord(CURLM* multi);
  // StopAndRecord, then, when the file is complete (and verified), moves the temporary
  // file onto the target. Anything else leaves the target as it was.
  Result FinishDownload(bool verify, CURLM* multi);

  // The digest hashed while slices arrive, when the job needs one (digest_type, or the
  // one the verification will compute); null otherwise. Made with the plan.
  PrefixDigest* running_digest() { return running_digest_.get(); }
  // A slice drops the bytes it wrote from `offset` on.
  void DroppedBytesFrom(int64_t offset);
  // Bytes the slices took from their answers during this job (the job's thread only).
  void CountReceived(int64_t bytes) { received_bytes_ += bytes; }
  int64_t received_bytes() const { return received_bytes_; }
  // The digest_type digest of the file FinishDownload put in place.
  const std::optional<std::string>& file_digest() const { return file_digest_; }
  std::string SliceStatusText() const;
  // Ends the job's hold on slices and file.
  void Clear();

 private:
  void DropFilesAfterBadDigest();
  void StartRunningDigest();
  // The hash_type that verification will compute, -1 when it computes none.
  int32_t VerifyDigestType() const;
  // The digest of the file as the slices describe it, computed once per type.
  std::optional<std::string> DigestOf(int32_t hash_type);

  const Options* options_;
  // Declared before the slices, so it outlives the caches they give back.
  CachePool cache_pool_;
  std::string redirect_url_;
  int64_t file_size_ = -1;
  std::string content_md5_;
  std::string index_file_path_;
  // The list changes only on the job's thread; the lock is for the reporters, which
  // walk it from their own threads while a fallback may replace it.
  mutable std::mutex slices_mutex_;
  std::vector<std::shared_ptr<Slice>> slices_;
  std::shared_ptr<TargetFile> target_file_;
  std::unique_ptr<PrefixDigest> running_digest_;
  std::optional<std::pair<int32_t, std::string>> computed_digest_;
  std::optional<std::string> file_digest_;
  int64_t received_bytes_ = 0;
};

}  // namespace veraz
