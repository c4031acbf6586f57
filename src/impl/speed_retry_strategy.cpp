/*
 * Runs the stall watchdog's per-report state machine over atomic counters and adds its stall
 * points to the shown percentage.
 */
#include "impl/speed_retry_strategy.h"

#include <chrono>

#include "common/base/log.h"
#include "platform/time_scale.h"

namespace impl {
namespace {

constexpr std::chrono::milliseconds kSoftRecoveryPause{1000};
constexpr double kShownPercentCap = 98;

}  // namespace

bool SpeedBasedRetryStrategy::operator()(std::int64_t speed) {
  if (control_.held && control_.held()) {
    // The connections may be gone after the pause: the next report counts as a job's first.
    zero_count_ = 0;
    last_speed_ = 0;
    return false;
  }
  const std::int64_t previous = last_speed_.exchange(speed);
  // A zero report counts only after another zero. The first zero after data resets the run, so 32
  // zero reports after data are needed to reach 31 counted.
  if (speed != 0 || previous != 0) {
    zero_count_ = 0;
    return false;
  }
  const int zeros = ++zero_count_;
  // Every fifth counted zero adds one point, so by the 31st, six points have been added.
  if (zeros % kZeroReportsPerStallPoint == 0) stall_percent_.fetch_add(1.0);
  if (zeros < kZeroReportsBeforeRecovery) return false;

  const int recoveries = ++soft_recoveries_;
  // soft_recoveries_ survives data and user pauses, and only this restart clears it. The fourth
  // stall therefore stops the job.
  if (recoveries > kSoftRecoveriesBeforeRestart) {
    base::Log("SpeedBasedRetryStrategy", "restart veraz");
    if (control_.stop) control_.stop();
    zero_count_ = 0;
    soft_recoveries_ = 0;
    return true;
  }
  base::Log("SpeedBasedRetryStrategy", "resume veraz {} times", recoveries);
  if (control_.pause) control_.pause();
  platform::ScaledSleep(kSoftRecoveryPause);
  if (control_.resume) control_.resume();
  // last_speed_ stays 0, so the next zero report starts counting at once.
  zero_count_ = 0;
  return false;
}

double ShownPercent(double percent, double stall_percent) {
  const double shown = percent + stall_percent;
  // For example, 90 plus 6 shows 96, but 95 plus 6 would be 101, so 95 is shown.
  return shown > kShownPercentCap ? percent : shown;
}

}  // namespace impl
