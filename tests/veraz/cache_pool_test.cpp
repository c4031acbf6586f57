/*
 * Tests CachePool, which hands out buffers with Take and holds returned ones with Give, counting
 * them in idle_bytes. A Take reuses the smallest idle cache that fits, trimmed to the request
 * rounded up to whole 4096-byte pages. When no idle cache fits, the idle caches are dropped and a
 * new one is made. Sizes of zero or less give an empty buffer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "veraz/cache_pool.h"

namespace {

using veraz::CacheBuffer;
using veraz::CachePool;

// 1024 * 1024 bytes.
constexpr int64_t kMiB = 1048576;

TEST(CachePool, HandsBackTheSameResidentCacheToTheNextSlice) {
  CachePool pool;
  CacheBuffer first = pool.Take(4 * kMiB);
  ASSERT_TRUE(first);
  // Writes every byte so reuse can be seen: the same address comes back still holding 0x5a.
  std::memset(first.get(), 0x5a, 4 * kMiB);
  char* const mapped = first.get();
  pool.Give(std::move(first));
  EXPECT_EQ(pool.idle_bytes(), static_cast<size_t>(4 * kMiB));

  // A smaller or equal request reuses it (already written to, so no fresh faults).
  CacheBuffer again = pool.Take(3 * kMiB);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.get(), mapped);
  EXPECT_EQ(again.get()[3 * kMiB - 1], 0x5a);
  EXPECT_EQ(pool.idle_bytes(), 0u);
}

TEST(CachePool, PicksTheSmallestFittingCache) {
  CachePool pool;
  CacheBuffer big = pool.Take(8 * kMiB);
  CacheBuffer small = pool.Take(2 * kMiB);
  char* const small_at = small.get();
  pool.Give(std::move(big));
  pool.Give(std::move(small));
  // Both the 8 MiB and the 2 MiB cache fit 1 MiB; the smaller one is taken and the 8 MiB stays
  // idle.
  CacheBuffer got = pool.Take(kMiB);
  EXPECT_EQ(got.get(), small_at);
  EXPECT_EQ(pool.idle_bytes(), static_cast<size_t>(8 * kMiB));
}

TEST(CachePool, AReusedLargerCacheIsTrimmedToTheRequest) {
  CachePool pool;
  CacheBuffer big = pool.Take(8 * kMiB);
  std::memset(big.get(), 1, 8 * kMiB);
  pool.Give(std::move(big));
  // 3 MiB + 1 rounds up to one more whole page, 3 MiB + 4096. The deleter's size records that
  // length.
  CacheBuffer trimmed = pool.Take(3 * kMiB + 1);
  ASSERT_TRUE(trimmed);
  // Whole pages: the request rounded up.
  EXPECT_EQ(trimmed.get_deleter().size, static_cast<size_t>(3 * kMiB + 4096));
  EXPECT_EQ(trimmed.get()[3 * kMiB], 1);
}

TEST(CachePool, DropsIdleCachesWhenNoneFitsSoMemoryStaysNearTheBudget) {
  CachePool pool;
  CacheBuffer a = pool.Take(kMiB);
  CacheBuffer b = pool.Take(kMiB);
  pool.Give(std::move(a));
  pool.Give(std::move(b));
  EXPECT_EQ(pool.idle_bytes(), static_cast<size_t>(2 * kMiB));
  // Neither 1 MiB cache fits 3 MiB, so both are dropped and a new one of exactly 3 MiB is made.
  CacheBuffer larger = pool.Take(3 * kMiB);
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger.get_deleter().size, static_cast<size_t>(3 * kMiB));
  EXPECT_EQ(pool.idle_bytes(), 0u);
}

TEST(CachePool, NoCacheForNonPositiveSizes) {
  CachePool pool;
  for (int64_t size : {int64_t{0}, int64_t{-1}}) EXPECT_FALSE(pool.Take(size)) << size;
  // Giving an empty buffer adds nothing to the idle bytes.
  pool.Give(CacheBuffer());
  EXPECT_EQ(pool.idle_bytes(), 0u);
}

}  // namespace
