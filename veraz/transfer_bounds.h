#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "veraz/options.h"

namespace veraz {

// How long one exchange of the engine (probe or slice transfer) may wait: at most
// platform::ConnectTimeout() to connect and platform::IdleTimeout() without a byte of
// the body, or with fewer than platform::kLeastBytesPerIdle of them (a trickle). A caller's own setting is kept where it is stricter. Past either bound the
// exchange fails like any other transfer error.
struct TransferBounds {
  long connect_ms = 0;
  // libcurl's low-speed rule: fewer than `low_speed_limit` bytes a second for
  // `low_speed_time` seconds ends the transfer.
  long low_speed_limit = 1;
  long low_speed_time = 1;
};

// `with_min_speed`: the caller's min_speed rule applies (slice transfers). Where the
// caller's window is longer than the idle bound, its rate is asked for over the idle
// bound instead, so that neither a stall nor a slow transfer outlives its bound.
TransferBounds BoundsFor(const Options& options, bool with_min_speed);

// Sets BoundsFor(options, with_min_speed) on `curl`; a refused option is logged.
void ApplyTransferBounds(CURL* curl, const Options& options, bool with_min_speed);

}  // namespace veraz
