/*
 * Checks that TimeScale reads VANTREL_TIME_SCALE as a finite, non-negative factor and falls back
 * to 1.0 on any other text. Scaled multiplies durations by that factor, rounding to whole
 * milliseconds, clamping negative results to zero and saturating on overflow. ScaledSleepUntil
 * returns true early when the stop flag is set or the condition holds, and false once the scaled
 * time has passed.
 */
#include "platform/time_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "tests/support/scoped_env.h"

namespace {

using namespace std::chrono_literals;

class TimeScaleTest : public ::testing::Test {
 protected:
  // Holds a ScopedEnv on the variable for the whole test while the tests change it with setenv and
  // unsetenv directly.
  support::ScopedEnv saved_{"VANTREL_TIME_SCALE"};
};

TEST_F(TimeScaleTest, FactorFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    double want;
  };
  // "1e400" overflows to infinity and is rejected like "inf"; "0" is accepted and turns every
  // duration into zero.
  const Case cases[] = {
      {nullptr, 1.0}, {"", 1.0},    {"0.01", 0.01}, {"2", 2.0},     {"0", 0.0},  {"1e-3", 0.001},
      {"-1", 1.0},    {"nan", 1.0}, {"inf", 1.0},   {"1e400", 1.0}, {"abc", 1.0}, {"0.5x", 1.0},
  };
  for (const Case& c : cases) {
    if (c.value) ::setenv("VANTREL_TIME_SCALE", c.value, 1);
    else ::unsetenv("VANTREL_TIME_SCALE");
    EXPECT_DOUBLE_EQ(platform::TimeScale(), c.want) << (c.value ? c.value : "<unset>");
  }
}

TEST_F(TimeScaleTest, ScalesDurations) {
  ::setenv("VANTREL_TIME_SCALE", "0.01", 1);
  EXPECT_EQ(platform::Scaled(3000ms), 30ms);
  // 149 ms * 0.01 = 1.49 ms, which rounds to 1 ms.
  EXPECT_EQ(platform::Scaled(149ms), 1ms);  // rounded
  EXPECT_EQ(platform::Scaled(-5ms), 0ms);
  ::setenv("VANTREL_TIME_SCALE", "0", 1);
  EXPECT_EQ(platform::Scaled(10min), 0ms);
  ::setenv("VANTREL_TIME_SCALE", "1e300", 1);
  EXPECT_GT(platform::Scaled(1ms), 0ms);  // saturates, never wraps negative
  ::unsetenv("VANTREL_TIME_SCALE");
  EXPECT_EQ(platform::Scaled(500ms), 500ms);
}

TEST_F(TimeScaleTest, InterruptibleSleepEndsOnStopOrCondition) {
  // A one-hour pause that must end at once: a broken stop check would hang the test.
  std::atomic<bool> stop{true};
  EXPECT_TRUE(platform::ScaledSleepUntil(1h, &stop));
  int polls = 0;
  EXPECT_TRUE(platform::ScaledSleepUntil(1h, nullptr, [&] { return ++polls >= 3; }));
  EXPECT_EQ(polls, 3);
  ::setenv("VANTREL_TIME_SCALE", "0", 1);
  std::atomic<bool> never{false};
  // With a factor of 0 the hour becomes no time at all, so the call returns false, the timeout
  // result, without the flag ever being set.
  EXPECT_FALSE(platform::ScaledSleepUntil(1h, &never));
}

}  // namespace
