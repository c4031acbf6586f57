#include "veraz/slice_plan.h"

#include <fmt/format.h>

#include <algorithm>

namespace veraz {

std::vector<SliceRange> PlanSlices(int64_t file_size, bool accept_ranges, int32_t policy, int64_t value) {
  std::vector<SliceRange> ranges;
  if (file_size < 0 || !accept_ranges) {
    ranges.push_back({0, 0, -1});
    return ranges;
  }
  int64_t length = 0;
  switch (policy) {
    case 0:
      length = file_size <= kWholeFileLimit ? file_size : kDefaultSliceLength;
      break;
    case 1:
      length = value;
      break;
    case 2:
      length = value >= 1 ? file_size / value : 0;
      break;
    default:
      break;
  }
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

std::string SliceStatusLine(int32_t index, int64_t begin, int64_t end, int64_t capacity, int64_t buffered) {
  if (end < 0) {
    return fmt::format("<{}> [{}~{}] (*), Disk: {}, Buffer: {}", index, begin, -1, capacity, buffered);
  }
  return fmt::format("<{}> [{}~{}] ({}), Disk: {}, Buffer: {}", index, begin, end, end - begin + 1, capacity,
                     buffered);
}

}  // namespace veraz
