#pragma once
// The digest of a file whose slices arrive out of order. The contiguous prefix from offset
// 0 is hashed while the transfer runs, read back from the file while the system still
// caches it, so that only the tail is left to hash when the last slice ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "veraz/digest.h"
#include "veraz/target_file.h"

namespace veraz {

class PrefixDigest {
 public:
  // hash_type as in the options; an unknown type gives a digest that always fails.
  PrefixDigest(int32_t hash_type, std::shared_ptr<TargetFile> file);
  PrefixDigest(const PrefixDigest&) = delete;
  PrefixDigest& operator=(const PrefixDigest&) = delete;

  int32_t hash_type() const { return hash_type_; }

  // Hashes the bytes between what was hashed so far and `prefix_end`, which must all be
  // on disk. False when reading failed or `stop` returned true; what was hashed stays.
  bool Advance(int64_t prefix_end, const std::function<bool()>& stop);
  // The bytes from `offset` on may be written again: a slice dropped what it had. What was
  // hashed there no longer counts, so the digest starts over.
  void Rewind(int64_t offset);
  // The digest of the first `end` bytes, once no slice writes any more; nullopt on a
  // failure or a stop.
  std::optional<std::string> Finish(int64_t end, const std::function<bool()>& stop);

 private:
  // True (and the mark cleared) when a rewind below `end` happened since the last hit.
  bool RewoundBelow(int64_t end);
  void Restart();
  // Advance; `settled` when no slice writes any more, so a rewind seen now is an old one.
  bool Read(int64_t prefix_end, const std::function<bool()>& stop, bool settled);

  const int32_t hash_type_;
  std::shared_ptr<TargetFile> file_;
  std::mutex work_mutex_;  // one reader at a time
  Hasher hasher_;
  int64_t hashed_ = 0;
  std::mutex mark_mutex_;  // never held while reading, so a rewind never waits
  int64_t rewound_;
};

}  // namespace veraz
