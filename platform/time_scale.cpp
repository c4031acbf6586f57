/*
 * Reads the VANTREL_TIME_SCALE factor afresh on every call and applies it to durations. Scaled
 * multiplies and clamps, ScaledSleep sleeps the result, and ScaledSleepUntil sleeps it in 10 ms
 * slices while polling a stop flag and a done callback.
 */
#include "platform/time_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform {

double TimeScale() {
  const char* text = std::getenv("VANTREL_TIME_SCALE");
  if (!text || !*text) return 1.0;
  const std::string value(text);
  char* end = nullptr;
  const double scale = std::strtod(value.c_str(), &end);
  // The whole value must parse: "0.5" gives 0.5, while "0.5x" or "-2" fall back to 1.
  if (end != value.c_str() + value.size() || !std::isfinite(scale) || scale < 0) return 1.0;
  return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds d) {
  if (d.count() <= 0) return std::chrono::milliseconds(0);
  // For example, 1500 ms at factor 0.5 rounds to 750 ms.
  const double scaled = std::round(static_cast<double>(d.count()) * TimeScale());
  // A huge factor saturates instead of overflowing.
  const double cap = static_cast<double>(std::chrono::milliseconds::max().count() / 2);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(scaled, cap)));
}

void ScaledSleep(std::chrono::milliseconds d) {
  const auto scaled = Scaled(d);
  if (scaled.count() > 0) std::this_thread::sleep_for(scaled);
}

bool ScaledSleepUntil(std::chrono::milliseconds d, const std::atomic<bool>* stop,
                      const std::function<bool()>& done) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + Scaled(d);
  while (true) {
    // Both are checked before the deadline, so even a zero duration reports a stop that is already
    // set.
    if (stop && stop->load()) return true;
    if (done && done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
  }
}

}  // namespace platform
