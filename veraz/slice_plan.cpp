#include "veraz/slice_plan.h"

#include <fmt/format.h>

#include <algorithm>

namespace veraz {

namespace {

// The length of each slice but the last for a known size of a file that takes ranges;
// 0 or less when the policy yields none.
int64_t SliceLength(int64_t file_size, int32_t policy, int64_t value) {
  switch (policy) {
    case 0:
      return file_size <= kWholeFileLimit ? file_size : kDefaultSliceLength;
    case 1:
      return value;
    case 2:
      return value >= 1 ? file_size / value : 0;
    default:
      return 0;
  }
}

}  // namespace

std::vector<SliceRange> PlanSlices(int64_t file_size, bool accept_ranges, int32_t policy, int64_t value) {
  std::vector<SliceRange> ranges;
  if (file_size < 0 || !accept_ranges) {
    ranges.push_back({0, 0, -1});
    return ranges;
  }
  const int64_t length = SliceLength(file_size, policy, value);
  if (length <= 0 || file_size == 0) return ranges;
  int64_t begin = 0;
  for (int32_t index = 1;; ++index) {
    int64_t end = std::min(begin + length - 1, file_size - 1);
    // With a fixed count the last slice takes the remainder.
    if (policy == 2 && index == value) end = file_size - 1;
    ranges.push_back({index, begin, end});
    if (end >= file_size - 1) break;
    begin = end + 1;
  }
  return ranges;
}

int64_t PlannedSliceCount(int64_t file_size, bool accept_ranges, int32_t policy, int64_t value) {
  if (file_size < 0 || !accept_ranges) return 1;
  const int64_t length = SliceLength(file_size, policy, value);
  if (length <= 0 || file_size == 0) return 0;
  // With a fixed count the last slice takes the remainder.
  return policy == 2 ? value : file_size / length + (file_size % length != 0 ? 1 : 0);
}

int64_t MaxIndexedSlices(int64_t file_size, int32_t policy, int64_t value) {
  constexpr int64_t kSlack = 8;
  constexpr int64_t kFloor = 64;
  const int64_t own = PlannedSliceCount(file_size, true, policy, value);
  return std::max(kFloor, own > INT64_MAX / kSlack ? INT64_MAX : own * kSlack);
}

int64_t SliceCacheShare(int64_t disk_cache_size, int64_t planned, int64_t cache_in_use) {
  const int64_t budget = std::max<int64_t>(0, disk_cache_size);
  const int64_t share = budget / std::max<int64_t>(1, planned);
  return std::max<int64_t>(0, std::min(share, budget - cache_in_use));
}

std::string SliceStatusLine(int32_t index, int64_t begin, int64_t end, int64_t capacity, int64_t buffered) {
  if (end < 0) {
    return fmt::format("<{}> [{}~{}] (*), Disk: {}, Buffer: {}", index, begin, -1, capacity, buffered);
  }
  return fmt::format("<{}> [{}~{}] ({}), Disk: {}, Buffer: {}", index, begin, end, end - begin + 1, capacity,
                     buffered);
}

}  // namespace veraz
