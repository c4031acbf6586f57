// The stall watchdog, driven report by report: when it pauses and resumes the job, when
// it asks for a restart, and how the stall points creep into the shown percentage.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "impl/speed_retry_strategy.h"

namespace {

using impl::SpeedBasedRetryStrategy;

// In a sequence of reports: a zero report while the user holds the job.
constexpr std::int64_t kHeld = -1;

std::vector<std::int64_t> Repeat(std::int64_t speed, int count) { return std::vector<std::int64_t>(count, speed); }

std::vector<std::int64_t> Join(std::initializer_list<std::vector<std::int64_t>> parts) {
  std::vector<std::int64_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Observed {
  std::string actions;  // 'p' pause, 'r' resume, 's' stop, in order
  std::vector<std::size_t> restarts;  // indexes of the reports that returned true
  double stall_percent = 0;
  int zero_count = 0;
  int soft_recoveries = 0;
};

Observed Feed(const std::vector<std::int64_t>& speeds) {
  Observed run;
  bool held = false;
  SpeedBasedRetryStrategy strategy({
      .held = [&] { return held; },
      .pause = [&] { run.actions += 'p'; },
      .resume = [&] { run.actions += 'r'; },
      .stop = [&] { run.actions += 's'; },
  });
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    held = speeds[i] == kHeld;
    if (strategy(held ? 0 : speeds[i])) run.restarts.push_back(i);
  }
  run.stall_percent = strategy.StallPercent();
  run.zero_count = strategy.ZeroCount();
  run.soft_recoveries = strategy.SoftRecoveries();
  return run;
}

struct Case {
  const char* what;
  std::vector<std::int64_t> speeds;
  std::string actions;
  std::vector<std::size_t> restarts;
  double stall_percent;
  int zero_count;
  int soft_recoveries;
};

class WatchdogTable : public ::testing::TestWithParam<Case> {};

TEST_P(WatchdogTable, ActsOnTheCountedReports) {
  const Case& c = GetParam();
  const Observed run = Feed(c.speeds);
  EXPECT_EQ(run.actions, c.actions);
  EXPECT_EQ(run.restarts, c.restarts);
  EXPECT_DOUBLE_EQ(run.stall_percent, c.stall_percent);
  EXPECT_EQ(run.zero_count, c.zero_count);
  EXPECT_EQ(run.soft_recoveries, c.soft_recoveries);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, WatchdogTable,
    ::testing::Values(
        Case{"steady data never acts", Repeat(1000, 100), "", {}, 0, 0, 0},
        // A job that never got data counts from its first report.
        Case{"30 zeros from the start: four points, no recovery", Repeat(0, 30), "", {}, 6, 30, 0},
        Case{"31 zeros from the start: pause and resume", Repeat(0, 31), "pr", {}, 6, 0, 1},
        // After data, the first zero only resets the run; 31 more are needed.
        Case{"31 zeros after data: not yet", Join({{500}, Repeat(0, 31)}), "", {}, 6, 30, 0},
        Case{"32 zeros after data: pause and resume", Join({{500}, Repeat(0, 32)}), "pr", {}, 6, 0, 1},
        Case{"data in between restarts the count",
             Join({Repeat(0, 20), {10}, Repeat(0, 20)}), "", {}, 7, 19, 0},
        Case{"three stalls: three soft recoveries", Repeat(0, 93), "prprpr", {}, 18, 0, 3},
        Case{"fourth stall: restart", Repeat(0, 124), "prprprs", {123}, 24, 0, 0},
        Case{"after a restart the counts start over",
             Join({Repeat(0, 124), Repeat(0, 31)}), "prprprspr", {123}, 30, 0, 1},
        Case{"recoveries survive data between stalls",
             Join({Repeat(0, 31), {7}, Repeat(0, 32), {7}, Repeat(0, 32), {7}, Repeat(0, 32)}), "prprprs", {129},
             24, 0, 0},
        // A paused job reports nothing; that is the user's doing, not a stall.
        Case{"a long user pause never acts and adds no points", Repeat(kHeld, 200), "", {}, 0, 0, 0},
        Case{"zeros before a user pause do not join those after",
             Join({Repeat(0, 30), Repeat(kHeld, 10), Repeat(0, 30)}), "", {}, 12, 30, 0},
        Case{"a stall after the user resumes still recovers", Join({Repeat(kHeld, 40), Repeat(0, 31)}), "pr", {}, 6,
             0, 1},
        Case{"a pause during a stall keeps the recoveries so far",
             Join({Repeat(0, 93), Repeat(kHeld, 50), Repeat(0, 31)}), "prprprs", {173}, 24, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(Watchdog, StallPercentIsKeptAcrossReportsUntilReset) {
  SpeedBasedRetryStrategy strategy({});
  for (int i = 0; i < 10; ++i) strategy(0);
  EXPECT_DOUBLE_EQ(strategy.StallPercent(), 2);
  strategy(100);
  EXPECT_DOUBLE_EQ(strategy.StallPercent(), 2) << "data does not take the points back";
  strategy.ResetStallPercent();
  EXPECT_DOUBLE_EQ(strategy.StallPercent(), 0);
}

struct ShownCase {
  double percent;
  double stall;
  double shown;
};

class ShownPercentTable : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownPercentTable, CreepStopsBefore98) {
  EXPECT_DOUBLE_EQ(impl::ShownPercent(GetParam().percent, GetParam().stall), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Values, ShownPercentTable,
                         ::testing::Values(ShownCase{10, 0, 10}, ShownCase{10, 5, 15}, ShownCase{90, 8, 98},
                                           ShownCase{90, 9, 90}, ShownCase{97.5, 1, 97.5}, ShownCase{99, 0, 99},
                                           ShownCase{100, 3, 100}));

}  // namespace
