#include "veraz/prefix_digest.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

namespace veraz {

namespace {

// Read back in large pieces; the stop is looked at before each smaller block is hashed.
constexpr int64_t kReadSize = 1 << 20;
constexpr size_t kStopBlock = 64 * 1024;
constexpr int64_t kNoRewind = std::numeric_limits<int64_t>::max();

}  // namespace

PrefixDigest::PrefixDigest(int32_t hash_type, std::shared_ptr<TargetFile> file)
    : hash_type_(hash_type), file_(std::move(file)), hasher_(hash_type), rewound_(kNoRewind) {}

void PrefixDigest::Rewind(int64_t offset) {
  std::lock_guard lock(mark_mutex_);
  rewound_ = std::min(rewound_, offset);
}

bool PrefixDigest::RewoundBelow(int64_t end) {
  std::lock_guard lock(mark_mutex_);
  // A mark beyond `end` stays: the bytes there may be read next, while being rewritten.
  if (rewound_ >= end) return false;
  rewound_ = kNoRewind;
  return true;
}

void PrefixDigest::Restart() {
  hasher_ = Hasher(hash_type_);
  hashed_ = 0;
}

bool PrefixDigest::Advance(int64_t prefix_end, const std::function<bool()>& stop) {
  return Read(prefix_end, stop, false);
}

bool PrefixDigest::Read(int64_t prefix_end, const std::function<bool()>& stop, bool settled) {
  std::lock_guard lock(work_mutex_);
  if (!file_ || !hasher_.valid()) return false;
  // A rewind seen before reading: whatever was hashed may be rewritten.
  if (RewoundBelow(hashed_)) Restart();
  std::vector<char> buffer;
  while (hashed_ < prefix_end) {
    const int64_t want = std::min(kReadSize, prefix_end - hashed_);
    buffer.resize(static_cast<size_t>(want));
    const int64_t got = file_->read(hashed_, buffer.data(), want);
    if (got <= 0) return false;
    // The bytes just read may already be a rewrite in progress: they and everything
    // before them count only when no rewind reached below their end meanwhile. While
    // slices still write, `prefix_end` may be stale too, so the caller looks again.
    if (RewoundBelow(hashed_ + got)) {
      Restart();
      if (!settled) return false;
      continue;
    }
    for (int64_t at = 0; at < got; at += static_cast<int64_t>(kStopBlock)) {
      if (stop && stop()) return false;
      const size_t n = static_cast<size_t>(std::min<int64_t>(kStopBlock, got - at));
      if (!hasher_.Update(std::string_view(buffer.data() + at, n))) return false;
      hashed_ += static_cast<int64_t>(n);
    }
  }
  return true;
}

std::optional<std::string> PrefixDigest::Finish(int64_t end, const std::function<bool()>& stop) {
  if (stop && stop()) return std::nullopt;
  if (!Read(end, stop, true)) return std::nullopt;
  std::lock_guard lock(work_mutex_);
  if (hashed_ != end) return std::nullopt;
  Hasher done = std::move(hasher_);
  Restart();
  return done.Final();
}

}  // namespace veraz
