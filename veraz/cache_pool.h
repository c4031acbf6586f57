#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace veraz {

// Releases a write cache that was mapped with mmap.
struct CacheUnmap {
  size_t size = 0;
  void operator()(char* p) const;
};

using CacheBuffer = std::unique_ptr<char, CacheUnmap>;

// Write caches of one job, handed from finished slices to the next ones. Mapping a
// fresh cache for every slice costs a page fault per 4 KiB on each slice, which was
// most of the engine's CPU time; a reused cache is already resident.
class CachePool {
 public:
  CachePool() = default;
  CachePool(const CachePool&) = delete;
  CachePool& operator=(const CachePool&) = delete;

  // A cache of at least `size` bytes, reused when an idle one is large enough; empty
  // when `size` < 1 or the mapping fails.
  CacheBuffer Take(int64_t size);
  // Takes back a cache for the next slice.
  void Give(CacheBuffer buffer);
  // Bytes of idle caches held.
  size_t idle_bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CacheBuffer> idle_;
};

}  // namespace veraz
