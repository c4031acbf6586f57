#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "veraz/cache_pool.h"
#include "veraz/options.h"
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
  Result CheckCompletion(bool verify);
  // Stops every slice, records the index and, when complete (and verified), moves the
  // temporary file onto the target.
  Result FinishDownload(bool verify, CURLM* multi);
  std::string SliceStatusText() const;
  // Ends the job's hold on slices and file.
  void Clear();

 private:
  void DropFilesAfterBadDigest();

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
};

}  // namespace veraz
