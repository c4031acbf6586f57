// The transfer loop never sits out a wait while work is ready: a finished transfer to
// collect, a slice to start, a resumed job. The engine counts its waits and logs them
// when the transfer ends; a wait that ran its full length with data at hand or a slice
// due is time the download stood still.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine_fixture.h"

namespace veraz_test {
namespace {

struct WaitCounts {
  long long waits = -1, ran_out = -1, outlasted_pause = -1;
};

class WaitTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(downloads_.path() / "out");
  }
  WaitCounts Counts() {
    std::lock_guard lock(log_.mutex);
    for (const auto& line : log_.lines) {
      WaitCounts c;
      if (std::sscanf(line.c_str(), "Waits: %lld, ran their full length: %lld, outlasted a pause: %lld.",
                      &c.waits, &c.ran_out, &c.outlasted_pause) == 3) {
        return c;
      }
    }
    ADD_FAILURE() << "no count of the waits logged";
    return {};
  }
  void Reset() {
    std::filesystem::remove_all(downloads_.path() / "out");
    std::filesystem::create_directories(downloads_.path() / "out");
    ASSERT_TRUE(bed().Reset());
    std::lock_guard lock(log_.mutex);
    log_.lines.clear();
    log_.progress.clear();
  }
};

TEST_F(WaitTest, NoWaitRunsItsFullLengthWhileASliceIsDueOrItsDataIsAtHand) {
  constexpr int64_t kSize = 2 << 20;
  const std::string content = RandomBytes(kSize, 41);
  const std::string served = Put("/ready.bin", content);
  // Small slices from a peer that answers at once: a slice often ends within the very
  // run of libcurl that starts it, and the next one must start without a tick between.
  struct Case {
    const char* name;
    int32_t threads;
  };
  const Case cases[] = {{"one connection", 1}, {"two connections", 2}, {"four connections", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(engine_.set_thread_num(c.threads), veraz::SUCCESSED);
    ASSERT_EQ(engine_.set_slice_policy(1, 64 << 10), veraz::SUCCESSED);
    EXPECT_EQ(Run(served), veraz::SUCCESSED);
    EXPECT_EQ(ReadFile(target_), content);
    const WaitCounts counts = Counts();
    EXPECT_EQ(counts.ran_out, 0) << "of " << counts.waits << " waits";
  }
}

TEST_F(WaitTest, AResumeEndsThePausedWaitAtOnce) {
  const std::string content = RandomBytes(600000, 43);
  const std::string url = Put("/resume.bin", content);
  Fault("/resume.bin", {{"rate_bytes_per_sec", 300000}, {"method", "GET"}});
  auto future = Start(url);
  ASSERT_TRUE(log_.WaitForProgressAbove(0));
  for (int i = 0; i < 4; ++i) {
    engine_.pause();
    // Long enough for the job's thread to settle into its paused wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    engine_.resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(future.get(), veraz::SUCCESSED);
  EXPECT_EQ(ReadFile(target_), content);
  const WaitCounts counts = Counts();
  EXPECT_EQ(counts.outlasted_pause, 0) << "of " << counts.waits << " waits";
}

}  // namespace
}  // namespace veraz_test
