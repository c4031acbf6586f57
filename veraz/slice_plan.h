#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veraz {

struct SliceRange {
  int32_t index = 0;
  int64_t begin = 0;
  int64_t end = -1;  // -1: open-ended
  bool operator==(const SliceRange&) const = default;
};

inline constexpr int64_t kWholeFileLimit = 15728640;      // files up to this size are one slice
inline constexpr int64_t kDefaultSliceLength = 10485760;  // otherwise slices of this size

// Cuts a file into ranges. Without a known size or range support the result is one
// open-ended range numbered 0. Policies: 0 automatic, 1 fixed slice length `value`,
// 2 fixed slice count `value`; a policy that yields no positive length gives no ranges.
std::vector<SliceRange> PlanSlices(int64_t file_size, bool accept_ranges, int32_t policy, int64_t value);

// How many ranges PlanSlices makes for these arguments, without making them.
int64_t PlannedSliceCount(int64_t file_size, bool accept_ranges, int32_t policy, int64_t value);

// The most slices an index may hold for a file of `file_size` under these options: the
// engine's own plan for it with generous room for an index written under other options.
// An index holding more was not written by an engine and is refused: each slice costs
// a request, so a file tiled into tiny slices would keep a job busy for hours.
int64_t MaxIndexedSlices(int64_t file_size, int32_t policy, int64_t value);

// The write cache of a slice about to start: an equal share of `disk_cache_size` for each
// of the `planned` slices that run at once, within what the running ones leave of it.
// The share does not follow how many happen to run at this moment: a slice started
// alone would take the whole budget and leave nothing for the one after it.
int64_t SliceCacheShare(int64_t disk_cache_size, int64_t planned, int64_t cache_in_use);

// One line of the slice status table, without the line end.
std::string SliceStatusLine(int32_t index, int64_t begin, int64_t end, int64_t capacity, int64_t buffered);

}  // namespace veraz
