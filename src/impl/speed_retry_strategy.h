#pragma once
// The stall watchdog of a component download, fed by every speed report of the engine
// (about one a second). Long runs of zero-speed reports first pause and resume the job;
// the fourth such stall asks for a restart. Every fifth zero report in a row also adds a
// point to the stall percentage, which keeps the shown progress creeping while stalled.
// A job the user paused is not stalled: its reports are passed over, and the count starts
// afresh once the user resumes it.

#include <atomic>
#include <cstdint>
#include <functional>

namespace impl {

class SpeedBasedRetryStrategy {
 public:
  // What the watchdog does to the running job. Called on the reporting thread.
  struct JobControl {
    // True while the user holds the job.
    std::function<bool()> held;
    std::function<void()> pause;
    std::function<void()> resume;
    std::function<void()> stop;
  };

  static constexpr int kZeroReportsPerStallPoint = 5;
  static constexpr int kZeroReportsBeforeRecovery = 31;
  static constexpr int kSoftRecoveriesBeforeRestart = 3;

  explicit SpeedBasedRetryStrategy(JobControl control) : control_(std::move(control)) {}

  // One speed report in bytes per second; true when the job was stopped for a restart.
  bool operator()(std::int64_t speed);

  double StallPercent() const { return stall_percent_.load(); }
  // A new component starts with no stall points (its retries keep them).
  void ResetStallPercent() { stall_percent_.store(0); }

  int ZeroCount() const { return zero_count_.load(); }
  int SoftRecoveries() const { return soft_recoveries_.load(); }

 private:
  JobControl control_;
  std::atomic<int> zero_count_{0};
  std::atomic<int> soft_recoveries_{0};
  std::atomic<std::int64_t> last_speed_{0};  // a job that never got data counts as stalled
  std::atomic<double> stall_percent_{0};
};

// The percentage shown for a component: the real one plus the stall points, unless that
// would pass 98, where the creep stops and the real value is shown.
double ShownPercent(double percent, double stall_percent);

}  // namespace impl
