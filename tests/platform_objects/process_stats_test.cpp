#include "platform/process_stats.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "test_support.h"
#include "tests/support/child_process.h"

namespace {

using namespace objects_test;

std::chrono::nanoseconds ClockCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(ProcessStatsTest, ProcessorTimeAgreesWithTheProcessClock) {
  const auto before = platform::ProcessCpuTime(getpid());
  const auto clock_before = ClockCpuTime();
  ASSERT_TRUE(before);
  // Busy until the process has used 200 ms of processor time, however loaded the machine.
  volatile unsigned long spin = 0;
  while (ClockCpuTime() - clock_before < std::chrono::milliseconds(200)) spin = spin + 1;
  const auto after = platform::ProcessCpuTime(getpid());
  const auto clock_after = ClockCpuTime();
  ASSERT_TRUE(after);
  // /proc counts in clock ticks (10 ms): the two agree within a few of them.
  const auto proc = *after - *before;
  const auto clock = clock_after - clock_before;
  EXPECT_LE(std::chrono::abs(proc - clock), std::chrono::milliseconds(40))
      << proc.count() << " ns against " << clock.count() << " ns";
}

TEST(ProcessStatsTest, PrivateMemoryCountsWhatTheProcessWrote) {
  const auto before = platform::ProcessPrivateBytes(getpid());
  ASSERT_TRUE(before);
  constexpr std::size_t kSize = 64 << 20;
  std::unique_ptr<char[]> block(new char[kSize]);
  std::memset(block.get(), 1, kSize);  // touched, so resident
  const auto after = platform::ProcessPrivateBytes(getpid());
  ASSERT_TRUE(after);
  EXPECT_GE(*after, *before + kSize / 2);
  EXPECT_EQ(block[kSize - 1], 1);
}

TEST(ProcessStatsTest, AGoneProcessHasNoFigures) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(platform::ProcessCpuTime(child));
  EXPECT_FALSE(platform::ProcessPrivateBytes(child));
  EXPECT_EQ(platform::ProcessImagePath(child), "");
}

TEST(ProcessStatsTest, ImagePathIsTheStartedPath) {
  // However the test was started (absolute or relative path), the same file.
  EXPECT_TRUE(fs::equivalent(platform::ProcessImagePath(getpid()), fs::read_symlink("/proc/self/exe")));
  const pid_t child = support::StartProgram("/bin/sleep", {"30"});
  ASSERT_GT(child, 0);
  // Right after the start the kernel may not have set up the new arguments yet.
  const fs::path cmdline = "/proc/" + std::to_string(child) + "/cmdline";
  for (int i = 0; i < 500 && ReadFile(cmdline).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(platform::ProcessImagePath(child), "/bin/sleep");
  kill(child, SIGKILL);
  support::WaitExit(child);
}

TEST(ProcessStatsTest, SystemTimesSplitAsWindowsSplitsThem) {
  support::TempFolder folder("proc-stat");
  const long hz = sysconf(_SC_CLK_TCK);
  // user nice system idle iowait irq softirq steal guest guest_nice
  WriteFile(folder / "stat", "cpu  100 20 30 400 50 6 7 8 90 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
  const auto times = platform::ReadSystemTimesFrom(folder / "stat");
  ASSERT_TRUE(times);
  const auto ticks = [hz](long n) { return std::chrono::nanoseconds(n * (1000000000L / hz)); };
  EXPECT_EQ(times->user, ticks(120));
  EXPECT_EQ(times->idle, ticks(450));
  EXPECT_EQ(times->kernel, ticks(450 + 30 + 6 + 7 + 8));

  WriteFile(folder / "bad", "intr 1 2 3\n");
  EXPECT_FALSE(platform::ReadSystemTimesFrom(folder / "bad"));
  EXPECT_FALSE(platform::ReadSystemTimesFrom(folder / "missing"));
  EXPECT_TRUE(platform::ReadSystemTimes());
  EXPECT_GE(platform::ProcessorCount(), 1u);
}

}  // namespace
