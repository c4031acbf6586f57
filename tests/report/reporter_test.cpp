// The reporter's worker: every event queued before shutdown reaches the client, in order
// per thread; after shutdown events are reported on the caller's thread.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "report/reporter.h"
#include "tests/support/temp_prefix.h"

namespace {

// The observer records each event's code, its "thread" parameter and the thread it was reported
// on; the mutex is needed because the reporter's worker calls it.
class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brevox::BrevoxClient::set_record_observer([this](const std::string& code, const brevox::Record& record) {
      std::lock_guard lock(mutex_);
      seen_.push_back({code, record.at("thread"), std::this_thread::get_id()});
    });
  }
  void TearDown() override {
    // Clears the observer so that a later report cannot call into this fixture after it is
    // destroyed.
    brevox::BrevoxClient::set_record_observer({});
  }

  struct Seen {
    std::string code;
    std::string thread;
    std::thread::id reported_on;
  };
  support::TempPrefix prefix_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST_F(ReporterTest, ShutdownPassesEveryQueuedEventOnThenReportsSynchronously) {
  auto& reporter = vantrel_report::Reporter::Instance();
  brevox::BrevoxConfig config;
  config.app_key = "REPORTERTEST0001";
  reporter.Init(config, {}, {});

  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &reporter] {
      for (int i = 0; i < kEach; ++i) reporter.Report(std::to_string(i), {{"thread", std::to_string(t)}});
    });
  }
  for (auto& thread : threads) thread.join();
  // The checks below read seen_ right after Shutdown, so every queued event must be handed to the
  // client before it returns.
  reporter.Shutdown();

  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(seen_.size(), static_cast<std::size_t>(kThreads * kEach));
    // One expected next code per producer thread: order is checked within each thread, while
    // interleaving across threads is free.
    std::vector<int> next(kThreads, 0);
    for (const auto& s : seen_) {
      EXPECT_NE(s.reported_on, std::this_thread::get_id());  // the worker's thread
      const int t = std::stoi(s.thread);
      EXPECT_EQ(s.code, std::to_string(next[t]++)) << "thread " << t;
    }
    seen_.clear();
  }

  // After Shutdown the report runs on the calling thread, as reported_on shows.
  reporter.Report("late", {{"thread", "main"}});
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].code, "late");
    EXPECT_EQ(seen_[0].reported_on, std::this_thread::get_id());
  }
  brevox::BrevoxClient::UninitSDK();
}

TEST_F(ReporterTest, ASinkReceivesEventsInPlaceOfTheClient) {
  auto& reporter = vantrel_report::Reporter::Instance();
  std::vector<std::string> codes;
  // While a sink is set, events go to it instead of the client, so the observer sees nothing.
  reporter.SetSink([&](const std::string& code, const vantrel_report::Params&) { codes.push_back(code); });
  reporter.Report("watched", {{"thread", "x"}});
  // Clearing the sink before the checks keeps later reports away from the local vector.
  reporter.SetSink({});
  EXPECT_EQ(codes, std::vector<std::string>{"watched"});
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
