#include "veraz/transfer_bounds.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/network_bounds.h"
#include "veraz/engine_log.h"

namespace veraz {

TransferBounds BoundsFor(const Options& options, bool with_min_speed) {
  TransferBounds bounds;
  const auto connect = platform::ConnectTimeout().count();
  bounds.connect_ms = static_cast<long>(
      options.network_conn_timeout > 0 ? std::min<int64_t>(options.network_conn_timeout, connect) : connect);
  // libcurl counts the low-speed time in whole seconds: rounded up, at least one.
  const auto idle_ms = platform::IdleTimeout().count();
  const long idle_s = static_cast<long>(std::max<int64_t>(1, (idle_ms + 999) / 1000));
  // A trickle counts as a stall: fewer than kLeastBytesPerIdle bytes over the idle bound.
  bounds.low_speed_limit = std::max<long>(1, (platform::kLeastBytesPerIdle + idle_s - 1) / idle_s);
  bounds.low_speed_time = idle_s;
  // A duration of 0 switches the caller's rule off in libcurl's terms; the idle bound stays.
  if (with_min_speed && options.min_speed >= 1 && options.min_speed_duration > 0) {
    bounds.low_speed_limit = std::max<long>(options.min_speed, bounds.low_speed_limit);
    bounds.low_speed_time = std::min<long>(options.min_speed_duration, idle_s);
  }
  return bounds;
}

void ApplyTransferBounds(CURL* curl, const Options& options, bool with_min_speed) {
  const TransferBounds bounds = BoundsFor(options, with_min_speed);
  const std::pair<CURLoption, long> settings[] = {
      {CURLOPT_CONNECTTIMEOUT_MS, bounds.connect_ms},
      {CURLOPT_LOW_SPEED_LIMIT, bounds.low_speed_limit},
      {CURLOPT_LOW_SPEED_TIME, bounds.low_speed_time},
  };
  for (const auto& [option, value] : settings) {
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK) {
      EngineLog(options, "Setting the transfer bounds failed: option %d, value %ld, return: %ld.\n",
                static_cast<int>(option), value, static_cast<long>(code));
    }
  }
}

}  // namespace veraz
