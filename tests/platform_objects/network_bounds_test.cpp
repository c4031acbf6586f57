// The network bounds under VANTREL_TIME_SCALE: a factor of 0 leaves them whole, any other
// factor multiplies them, never below the floor.

#include "platform/network_bounds.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace {

using std::chrono::milliseconds;

// Unset, "1" and an unparsable value all give the unscaled bounds; "0.01" floors every bound, e.g.
// connect 10000 ms × 0.01 = 100 ms, raised to 500 ms.
TEST(NetworkBounds, ScaledByTheFactorWithAFloorAndWholeAtZero) {
  const struct {
    std::optional<std::string> scale;  // nullopt: unset
    milliseconds connect;
    milliseconds idle;
    // With "0.1", 3000 ms becomes 300 ms and is raised to the 500 ms floor.
    milliseconds three_seconds;  // ScaledBound(3 s)
    // 100 ms already sits below the 500 ms floor, so only the "0" row, where nothing is scaled or
    // floored, expects 100.
    milliseconds tenth;          // ScaledBound(100 ms)
  } cases[] = {
      {std::nullopt, milliseconds(10000), milliseconds(15000), milliseconds(3000), milliseconds(500)},
      {"1", milliseconds(10000), milliseconds(15000), milliseconds(3000), milliseconds(500)},
      {"not a number", milliseconds(10000), milliseconds(15000), milliseconds(3000), milliseconds(500)},
      {"0", milliseconds(10000), milliseconds(15000), milliseconds(3000), milliseconds(100)},
      {"2", milliseconds(20000), milliseconds(30000), milliseconds(6000), milliseconds(500)},
      {"0.1", milliseconds(1000), milliseconds(1500), milliseconds(500), milliseconds(500)},
      {"0.01", milliseconds(500), milliseconds(500), milliseconds(500), milliseconds(500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale.value_or("(unset)"));
    // A new ScopedEnv per row, so each row sets or unsets the variable itself before the four
    // bounds are read.
    support::ScopedEnv env("VANTREL_TIME_SCALE");
    if (c.scale) {
      env.Set(*c.scale);
    } else {
      env.Unset();
    }
    EXPECT_EQ(platform::ConnectTimeout(), c.connect);
    EXPECT_EQ(platform::IdleTimeout(), c.idle);
    EXPECT_EQ(platform::ScaledBound(milliseconds(3000)), c.three_seconds);
    EXPECT_EQ(platform::ScaledBound(milliseconds(100)), c.tenth);
  }
}

}  // namespace
