/*
 * Returns the connect and idle bounds under the time-scale factor: a factor of 0 leaves a bound
 * whole, and any other factor goes through Scaled, never below kLeastBound.
 */
#include "platform/network_bounds.h"

#include <algorithm>

#include "platform/time_scale.h"

namespace platform {

std::chrono::milliseconds ScaledBound(std::chrono::milliseconds bound) {
  if (TimeScale() == 0) return bound;
  return std::max(Scaled(bound), kLeastBound);
}

std::chrono::milliseconds ConnectTimeout() { return ScaledBound(kConnectBound); }

std::chrono::milliseconds IdleTimeout() { return ScaledBound(kIdleBound); }

}  // namespace platform
