#include "veraz/cache_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace veraz {

void CacheUnmap::operator()(char* p) const {
  if (p != nullptr) ::munmap(p, size);
}

CacheBuffer CachePool::Take(int64_t size) {
  if (size < 1) return {};
  const auto wanted = static_cast<size_t>(size);
  {
    std::lock_guard lock(mutex_);
    auto best = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->get_deleter().size >= wanted && (best == idle_.end() || it->get_deleter().size < best->get_deleter().size)) {
        best = it;
      }
    }
    if (best != idle_.end()) {
      CacheBuffer found = std::move(*best);
      idle_.erase(best);
      // The tail beyond the request is resident from earlier use; give it back so the
      // caches in use stay within the budget shared out.
      const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
      const size_t keep = (wanted + page - 1) / page * page;
      if (found.get_deleter().size > keep && ::mremap(found.get(), found.get_deleter().size, keep, 0) != MAP_FAILED) {
        found.get_deleter().size = keep;
      }
      return found;
    }
    // None fits: the idle ones go, so the caches mapped at once stay near the budget
    // the caller shares out.
    idle_.clear();
  }
  void* p = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return {};
  // Fewer, larger pages where the kernel offers them on request.
  ::madvise(p, wanted, MADV_HUGEPAGE);
  return CacheBuffer(static_cast<char*>(p), CacheUnmap{wanted});
}

void CachePool::Give(CacheBuffer buffer) {
  if (!buffer) return;
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(buffer));
}

size_t CachePool::idle_bytes() const {
  std::lock_guard lock(mutex_);
  size_t sum = 0;
  for (const auto& b : idle_) sum += b.get_deleter().size;
  return sum;
}

}  // namespace veraz
