/*
 * Checks the pure slice-planning functions. PlanSlices cuts a file into numbered, inclusive byte
 * ranges by policy, and PlannedSliceCount must agree with the plan's length. MaxIndexedSlices
 * bounds how many slices an index may list. SliceCacheShare splits the disk cache budget among
 * slices, and SliceStatusLine formats one log line.
 */
#include <gtest/gtest.h>

#include <vector>

#include "veraz/slice_plan.h"

namespace {

using veraz::PlanSlices;
using veraz::SliceRange;

constexpr int64_t MiB = 1048576;

// Under policy 0, files up to 15 MiB form one slice and larger ones are cut into 10 MiB slices
// with the remainder last (25 MiB gives 10 + 10 + 5). Policy 1 cuts fixed sizes and policy 2 a
// fixed count. A count above the size, a zero count or size, and an unknown policy all give an
// empty plan. An unknown size or no range support gives one slice with index 0 and end -1.
TEST(SlicePlan, CutsTheFileByPolicy) {
  struct Case {
    const char* name;
    int64_t size;
    bool ranges;
    int32_t policy;
    int64_t value;
    std::vector<SliceRange> expected;
  };
  const std::vector<Case> cases = {
      {"12 MiB is one slice", 12 * MiB, true, 0, 0, {{1, 0, 12582911}}},
      {"25 MiB is 10+10+5", 25 * MiB, true, 0, 0, {{1, 0, 10 * MiB - 1}, {2, 10 * MiB, 20 * MiB - 1}, {3, 20 * MiB, 25 * MiB - 1}}},
      {"exactly 15 MiB is one slice", 15728640, true, 0, 0, {{1, 0, 15728639}}},
      {"15 MiB + 1 is two slices", 15728641, true, 0, 0, {{1, 0, 10485759}, {2, 10485760, 15728640}}},
      {"one byte", 1, true, 0, 0, {{1, 0, 0}}},
      {"fixed count 3 of 10 bytes", 10, true, 2, 3, {{1, 0, 2}, {2, 3, 5}, {3, 6, 9}}},
      {"fixed count above the size", 10, true, 2, 20, {}},
      {"fixed count 0", 10, true, 2, 0, {}},
      {"fixed count 1", 10, true, 2, 1, {{1, 0, 9}}},
      {"fixed size 4 of 10 bytes", 10, true, 1, 4, {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}},
      {"fixed size larger than the file", 10, true, 1, 100, {{1, 0, 9}}},
      {"fixed size 0", 10, true, 1, 0, {}},
      {"unknown policy", 10, true, 9, 3, {}},
      {"unknown size", -1, true, 0, 0, {{0, 0, -1}}},
      {"no range support", 25 * MiB, false, 0, 0, {{0, 0, -1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanSlices(c.size, c.ranges, c.policy, c.value), c.expected) << c.name;
    EXPECT_EQ(veraz::PlannedSliceCount(c.size, c.ranges, c.policy, c.value), static_cast<int64_t>(c.expected.size()))
        << c.name;
  }
}

TEST(SlicePlan, FixedCountGivesTheRemainderToTheLastSlice) {
  // 11 bytes in 3: length 3, the third slice takes bytes 6..10.
  const std::vector<SliceRange> expected = {{1, 0, 2}, {2, 3, 5}, {3, 6, 10}};
  EXPECT_EQ(PlanSlices(11, true, 2, 3), expected);
}

// 40 MiB plans 4 slices, below the floor of 64. 10 GiB plans 1024 slices and allows 8192, eight
// times the plan. A fixed count of 10000 allows 80000. Policy 9 plans nothing, so the floor
// applies.
TEST(SlicePlan, AnIndexMayHoldGenerouslyMoreSlicesThanThePlanButNotEndlessly) {
  EXPECT_EQ(veraz::MaxIndexedSlices(40 * MiB, 0, 0), 64) << "4 planned, the floor rules";
  EXPECT_EQ(veraz::MaxIndexedSlices(10 * 1024 * MiB, 0, 0), 8 * 1024);
  EXPECT_EQ(veraz::MaxIndexedSlices(40 * MiB, 2, 10000), 80000) << "the options' own plan counts";
  EXPECT_EQ(veraz::MaxIndexedSlices(40 * MiB, 9, 0), 64) << "no plan: the floor";
}

// The traced cases fit the smaller of budget / planned and budget - in_use, for example 20 MiB
// over 2 slices with 15 MiB in use gives min(10, 5) = 5 MiB. With no plan counted, the whole
// budget is offered. A zero or negative budget gives 0.
TEST(SliceCacheShare, EverySliceOfThePlanGetsItsShareWhateverRunsAtTheMoment) {
  struct Case {
    const char* name;
    int64_t budget, planned, in_use, expected;
  };
  const Case cases[] = {
      // Two slices that ended in one pass are replaced one at a time: the first must not
      // take the whole budget and leave the second without a cache.
      {"a slice started alone", 20 * MiB, 2, 0, 10 * MiB},
      {"the slice started after it", 20 * MiB, 2, 10 * MiB, 10 * MiB},
      {"one connection", 20 * MiB, 1, 0, 20 * MiB},
      {"only what the running slices left", 20 * MiB, 2, 15 * MiB, 5 * MiB},
      {"the budget taken", 20 * MiB, 2, 20 * MiB, 0},
      {"no budget", 0, 2, 0, 0},
      {"a negative budget", -1, 2, 0, 0},
      {"no plan counted", 20 * MiB, 0, 0, 20 * MiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(veraz::SliceCacheShare(c.budget, c.planned, c.in_use), c.expected);
  }
}

// The length in parentheses is end - begin + 1 (10485760 here). It prints as "*" when end is -1.
TEST(SliceStatusLine, MatchesTheLogFormatByteForByte) {
  EXPECT_EQ(veraz::SliceStatusLine(2, 10485760, 20971519, 1048576, 4096),
            "<2> [10485760~20971519] (10485760), Disk: 1048576, Buffer: 4096");
  EXPECT_EQ(veraz::SliceStatusLine(0, 0, -1, 123, 0), "<0> [0~-1] (*), Disk: 123, Buffer: 0");
}

}  // namespace
