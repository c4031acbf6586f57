/*
 * Owns one job's slices, its preallocated temporary file and the index file that records how many
 * bytes of each slice are on disk. A job either plans fresh slices with MakeSlices or resumes with
 * LoadExistSlice, which checks the index against the size, md5, age, paths and URLs before
 * rebuilding slices from it; both then start the running digest. The slice list is shared with
 * reporter threads, so DownloadedBytes, ContiguousBytes, UseSingleSlice and Clear take
 * slices_mutex_. StopAndRecord stops every slice and writes the index; FinishDownload also checks
 * completion and digest, then renames the temporary file onto the target and removes the index.
 */
#include "veraz/slice_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "veraz/digest.h"
#include "veraz/engine_log.h"
#include "veraz/index_file.h"
#include "veraz/slice_plan.h"
#include "veraz/target_path.h"

namespace veraz {

namespace {

// Wall-clock seconds since the epoch, the same clock UpdateIndexFile stores in update_time, so the
// expiry check compares like with like.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Room for an index's fixed part (addresses, paths) and for each slice entry.
constexpr int64_t kIndexFixedBytes = 1 << 20;
// With the fixed part these bound the index size: 64 slices give 1048576 + 64 * 128 = 1056768
// bytes.
constexpr int64_t kIndexBytesPerSlice = 128;

// The whole file, read without following a link planted at its path; nullopt when it
// cannot be opened (a link there included). A file longer than `limit` is not read to
// its end: *too_long is set instead.
std::optional<std::string> ReadWholeFile(const std::string& path, int64_t limit, bool* too_long) {
  *too_long = false;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, which surfaces
  // as nullopt.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    // The limit is checked before appending, so a file exactly `limit` bytes long is read whole,
    // while one byte more sets *too_long.
    if (static_cast<int64_t>(bytes.size()) + n > limit) {
      *too_long = true;
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

// The options are read through this pointer for the manager's whole life, so they must outlive it;
// the index path is derived once from the target path.
SliceManager::SliceManager(const Options* options, std::string redirect_url)
    : options_(options),
      redirect_url_(std::move(redirect_url)),
      index_file_path_(IndexFilePathFor(options->target_file_path)) {}

SliceManager::~SliceManager() { Clear(); }

void SliceManager::SetFileInfo(int64_t file_size, std::string content_md5) {
  file_size_ = file_size;
  content_md5_ = std::move(content_md5);
}

std::string SliceManager::temp_file_path() const { return TempFilePathFor(options_->target_file_path); }

Result SliceManager::MakeSlices(bool accept_ranges) {
  slices_.clear();
  target_file_ = std::make_shared<TargetFile>(temp_file_path());
  // An unknown size (-1) creates an empty file; otherwise the file is created at its full size
  // before any slice writes into it.
  if (!CreateFixedSizeFile(target_file_->path(), file_size_ < 0 ? 0 : file_size_) || !target_file_->open()) {
    EngineLog(*options_, "Create target file failed, GLE: %d.\n", errno);
    return CREATE_TARGET_FILE_FAILED;
  }
  // Every planned range starts with nothing on disk; a file of size 0 gets no ranges, and
  // CheckCompletion then finds a sum of 0 equal to the size.
  for (const SliceRange& r : PlanSlices(file_size_, accept_ranges, options_->slice_policy, options_->slice_policy_value)) {
    slices_.push_back(std::make_shared<Slice>(this, r.index, r.begin, r.end, 0));
  }
  EngineLog(*options_, "%s", SliceStatusText().c_str());
  StartRunningDigest();
  return SUCCESSED;
}

Result SliceManager::LoadExistSlice(int64_t file_size, const std::string& content_md5) {
  // An index write cut short by a kill leaves its temporary file; this job is the only
  // writer of this target's index now.
  if (!index_file_path_.empty()) platform::RemoveLeftoverTemporaries(index_file_path_);
  // A link planted in place of the index is refused, not read.
  const int64_t max_slices = MaxIndexedSlices(file_size, options_->slice_policy, options_->slice_policy_value);
  // Guards the multiplication: when max_slices * 128 plus the fixed part would pass INT64_MAX, the
  // limit becomes INT64_MAX.
  const int64_t max_bytes = max_slices > (INT64_MAX - kIndexFixedBytes) / kIndexBytesPerSlice
                                ? INT64_MAX
                                : kIndexFixedBytes + max_slices * kIndexBytesPerSlice;
  bool too_long = false;
  const std::optional<std::string> read =
      index_file_path_.empty() ? std::nullopt : ReadWholeFile(index_file_path_, max_bytes, &too_long);
  // No index path, no index file, or a link in its place all end here.
  if (!read) return OPEN_INDEX_FILE_FAILED;
  if (too_long) {
    EngineLog(*options_, "Load exist slice exception: index longer than %lld bytes.\n", static_cast<long long>(max_bytes));
    return INVALID_INDEX_FORMAT;
  }
  const std::string& bytes = *read;
  // The magic is checked before parsing, so a file of another kind is refused without being
  // parsed.
  if (bytes.size() < kIndexMagic.size() || bytes.compare(0, kIndexMagic.size(), kIndexMagic) != 0) {
    return INVALID_INDEX_FORMAT;
  }
  ParsedIndex parsed = ParseIndex(bytes);
  if (parsed.result != SUCCESSED) {
    EngineLog(*options_, "Load exist slice exception: %s.\n", parsed.error.c_str());
    slices_.clear();
    return INVALID_INDEX_FORMAT;
  }
  const IndexRecord& record = parsed.record;
  // The count is checked after parsing, against the bound for this file's size and slice options.
  if (static_cast<int64_t>(record.slices.size()) > max_slices) {
    EngineLog(*options_, "Load exist slice exception: %lld slices, at most %lld expected.\n",
              static_cast<long long>(record.slices.size()), static_cast<long long>(max_slices));
    return INVALID_INDEX_FORMAT;
  }
  // A negative expiry disables the check; with 3600, an index written 4000 seconds ago is expired.
  if (options_->tmp_file_expired_time >= 0 && NowSeconds() - record.update_time > options_->tmp_file_expired_time) {
    return TMP_FILE_EXPIRED;
  }
  if (record.file_size != file_size) {
    EngineLog(*options_, "File size has changed, tmp file expired: %lld -> %lld.\n",
              static_cast<long long>(record.file_size), static_cast<long long>(file_size));
    return TMP_FILE_EXPIRED;
  }
  // The md5 is compared case-insensitively and only when use_content_md5 is set.
  if (options_->use_content_md5 && !platform::EqualsNoCase(record.content_md5, content_md5)) {
    EngineLog(*options_, "Content md5 has changed, tmp file expired: %s -> %s.\n", record.content_md5.c_str(),
              content_md5.c_str());
    return TMP_FILE_EXPIRED;
  }
  // The recorded path must be this target's own temporary file: an index is outside
  // input and must not be able to point the writes at some other file.
  if (record.target_tmp_file_path.empty() || record.target_tmp_file_path != temp_file_path() ||
      ::access(record.target_tmp_file_path.c_str(), R_OK | W_OK) != 0) {
    return TMP_FILE_CANNOT_RW;
  }
  // The file is opened into a local, so any failing check below leaves target_file_ and slices_ as
  // they were.
  auto file = std::make_shared<TargetFile>(record.target_tmp_file_path);
  if (!file->open()) return OPEN_TMP_FILE_FAILED;
  if (file->size() != record.file_size) return TMP_FILE_SIZE_ERROR;
  if (record.url != options_->url) return URL_DIFFERENT;
  // The redirect URL matters only when check_redirect_url is set.
  if (options_->check_redirect_url && record.redirect_url != redirect_url_) return REDIRECT_URL_DIFFERENT;

  // Slices get their recorded capacity; a closed slice whose bytes are all on disk is built
  // COMPLETED.
  slices_.clear();
  for (const IndexSlice& s : record.slices) {
    slices_.push_back(std::make_shared<Slice>(this, s.index, s.begin, s.end, s.capacity));
  }
  target_file_ = std::move(file);
  SetFileInfo(file_size, content_md5);
  EngineLog(*options_, "Load exist slice success.\n");
  EngineLog(*options_, "%s", SliceStatusText().c_str());
  StartRunningDigest();
  return SUCCESSED;
}

int32_t SliceManager::VerifyDigestType() const {
  // Policy 0 verifies always, policy 1 only when the size is unknown; an explicit hash value wins
  // over the server md5.
  const bool policy_allows =
      options_->hash_verify_policy == 0 || (options_->hash_verify_policy == 1 && file_size_ < 0);
  if (!policy_allows) return -1;
  if (!options_->hash_value.empty()) return options_->hash_type;
  if (options_->use_content_md5 && !content_md5_.empty()) return HASH_MD5;
  return -1;
}

void SliceManager::StartRunningDigest() {
  running_digest_.reset();
  // An explicit digest_type wins over the verification type; a type Hasher cannot handle leaves no
  // running digest.
  const int32_t type = options_->digest_type >= 0 ? options_->digest_type : VerifyDigestType();
  if (type < 0 || !target_file_ || !Hasher(type).valid()) return;
  running_digest_ = std::make_unique<PrefixDigest>(type, target_file_);
}

void SliceManager::DroppedBytesFrom(int64_t offset) {
  // The digest rewinds to `offset` so those bytes are hashed again once rewritten.
  if (running_digest_) running_digest_->Rewind(offset);
}

// Walks slices in order while they tile the file from 0: [0~9] with 10 on disk then [10~19] with 4
// gives 14; a gap, a partial slice or an open-ended slice ends the run.
int64_t SliceManager::ContiguousBytes() const {
  std::lock_guard lock(slices_mutex_);
  int64_t end = 0;
  for (const auto& slice : slices_) {
    if (slice->begin() != end) break;
    const int64_t on_disk = slice->capacity();
    end += on_disk;
    if (slice->open_ended() || on_disk < slice->length()) break;
  }
  return end;
}

std::optional<std::string> SliceManager::DigestOf(int32_t hash_type) {
  // One digest is cached, keyed by type; a failed computation is not cached.
  if (computed_digest_ && computed_digest_->first == hash_type) return computed_digest_->second;
  if (!target_file_) return std::nullopt;
  // With an unknown size the digest covers the downloaded bytes.
  const int64_t end = file_size_ >= 0 ? file_size_ : DownloadedBytes();
  const auto stop = [this] { return options_->StopRequested(); };
  std::optional<std::string> digest;
  // The running digest is reused only when its type matches; otherwise the file is hashed from its
  // start.
  if (running_digest_ && running_digest_->hash_type() == hash_type) {
    digest = running_digest_->Finish(end, stop);
  } else {
    PrefixDigest whole(hash_type, target_file_);
    digest = whole.Finish(end, stop);
  }
  if (digest) computed_digest_.emplace(hash_type, *digest);
  return digest;
}

void SliceManager::UseSingleSlice() {
  // Every byte written so far is discarded from the running digest before the plan is replaced.
  DroppedBytesFrom(0);
  {
    std::lock_guard lock(slices_mutex_);
    slices_.clear();
    slices_.push_back(std::make_shared<Slice>(this, 0, 0, -1, 0));
  }
  EngineLog(*options_, "%s", SliceStatusText().c_str());
}

void SliceManager::FlushAllSlices() {
  // Flush results are ignored here.
  for (auto& slice : slices_) slice->Flush();
}

bool SliceManager::UpdateIndexFile() {
  if (index_file_path_.empty()) return false;
  IndexRecord record;
  record.update_time = NowSeconds();
  record.file_size = file_size_;
  record.content_md5 = content_md5_;
  record.url = options_->url;
  record.redirect_url = redirect_url_;
  record.target_tmp_file_path = target_file_ ? target_file_->path() : std::string();
  for (const auto& slice : slices_) {
    // Only the bytes on disk are recorded, not the cached ones, which is why StopAndRecord stops
    // the slices before writing the index.
    record.slices.push_back({slice->index(), slice->begin(), slice->end(), slice->capacity()});
  }
  // Replaced whole, so a crash mid-write keeps the previous index instead of a torn one.
  return platform::WriteFileAtomically(index_file_path_, SerializeIndex(record)) == 0;
}

int64_t SliceManager::DownloadedBytes() const {
  std::lock_guard lock(slices_mutex_);
  int64_t sum = 0;
  // Cached bytes count too, so this can exceed what is on disk.
  for (const auto& slice : slices_) sum += slice->done_bytes();
  return sum;
}

Result SliceManager::CheckCompletion(bool verify) {
  Result provisional = SUCCESSED;
  if (file_size_ < 0) {
    // An unknown size cannot be checked by sum, so without verification the answer stays
    // NOT_CLEARLY_RESULT.
    provisional = NOT_CLEARLY_RESULT;
  } else {
    const int64_t sum = DownloadedBytes();
    // With file_size 100 and 90 bytes held, this fails before any hashing.
    if (sum != file_size_) {
      EngineLog(*options_, "Slices total size(%lld) not qualified(%lld).\n", static_cast<long long>(sum),
                static_cast<long long>(file_size_));
      return SLICE_DOWNLOAD_FAILED;
    }
  }
  const bool policy_allows =
      options_->hash_verify_policy == 0 || (options_->hash_verify_policy == 1 && file_size_ < 0);
  const bool have_hash = !options_->hash_value.empty();
  const bool have_md5 = options_->use_content_md5 && !content_md5_.empty();
  // Without verification, permitted policy and something to compare against, the size result
  // stands.
  if (!verify || !policy_allows || (!have_hash && !have_md5)) return provisional;
  if (!target_file_) return CALCULATE_HASH_FAILED;

  std::optional<std::string> digest;
  if (have_hash) {
    EngineLog(*options_, "Start calculate temp file hash.\n");
    digest = DigestOf(options_->hash_type);
    if (!digest) {
      EngineLog(*options_, "Calculate temp file hash failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    EngineLog(*options_, "Temp file hash: %s.\n", digest->c_str());
  } else {
    EngineLog(*options_, "Start calculate temp file md5.\n");
    digest = DigestOf(HASH_MD5);
    if (!digest) {
      EngineLog(*options_, "Calculate temp file md5 failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    EngineLog(*options_, "Temp file md5: %s.\n", digest->c_str());
  }
  // Compared case-insensitively against the explicit hash value, else the server md5.
  if (platform::EqualsNoCase(*digest, have_hash ? options_->hash_value : content_md5_)) {
    EngineLog(*options_, "Hash check passed.\n");
    return SUCCESSED;
  }
  EngineLog(*options_, "Hash check not pass.\n");
  return HASH_VERIFY_NOT_PASS;
}

void SliceManager::DropFilesAfterBadDigest() {
  // The bytes are complete but wrong: keeping them would let the next job resume a
  // file that can never pass, so both files go and the next job starts over.
  if (target_file_) {
    target_file_->close();
    std::remove(target_file_->path().c_str());
  }
  std::remove(index_file_path_.c_str());
}

Result SliceManager::StopAndRecord(CURLM* multi) {
  EngineLog(*options_, "Start flushing cache to disk.\n");
  Result stop_result = SUCCESSED;
  for (auto& slice : slices_) {
    // Every slice is stopped even after one fails; the last failure is reported.
    const Result r = slice->Stop(multi);
    if (r != SUCCESSED) stop_result = r;
  }
  // A failed index write is only logged and does not change the result.
  if (!UpdateIndexFile()) EngineLog(*options_, "Flush index file failed.\n");
  return stop_result;
}

Result SliceManager::FinishDownload(bool verify, CURLM* multi) {
  const Result stopped = StopAndRecord(multi);
  if (stopped != SUCCESSED) return stopped;
  // The file moves onto the target only when it is whole: by size, and by digest when
  // one is checked.
  const Result r = CheckCompletion(verify);
  // Only a digest mismatch deletes the files; other failures keep them for a later resume.
  if (r == HASH_VERIFY_NOT_PASS) DropFilesAfterBadDigest();
  if (r != SUCCESSED) return r;
  if (!target_file_) return UNKNOWN_ERROR;
  if (options_->digest_type >= 0) {
    // Computed before close and rename, since DigestOf reads through target_file_.
    file_digest_ = DigestOf(options_->digest_type);
    if (!file_digest_) return CALCULATE_HASH_FAILED;
  }
  target_file_->close();
  const std::string& from = target_file_->path();
  const std::string& to = options_->target_file_path;
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    EngineLog(*options_, "Rename file failed, GLE: %u, %s => %s.\n", static_cast<unsigned>(errno), from.c_str(),
              to.c_str());
    // A digest is kept only for a file that actually reached the target path.
    file_digest_.reset();
    return RENAME_TMP_FILE_FAILED;
  }
  // A failed index removal is only logged; the download still counts as successful.
  if (index_file_path_.empty() || std::remove(index_file_path_.c_str()) != 0) {
    EngineLog(*options_, "Remove index file failed.\n");
  }
  EngineLog(*options_, "Flush cache to disk successful.\n");
  return SUCCESSED;
}

std::string SliceManager::SliceStatusText() const {
  std::string text;
  for (const auto& slice : slices_) {
    text += SliceStatusLine(slice->index(), slice->begin(), slice->end(), slice->capacity(), slice->buffered());
    // Each slice gets one line, ended by CRLF.
    text += "\r\n";
  }
  return text;
}

void SliceManager::Clear() {
  {
    std::lock_guard lock(slices_mutex_);
    slices_.clear();
  }
  // The digest goes before the file, so the file is released last.
  running_digest_.reset();
  target_file_.reset();
}

}  // namespace veraz
