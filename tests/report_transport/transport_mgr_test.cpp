// The transport in real processes (report_emitter) against the testbed's report service:
// delivery of the whole record, the retry rule and the store's back-off, drain on stop,
// a SIGKILL with events in flight, and two processes sharing one store.

#include <gtest/gtest.h>
#include <signal.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "report/request_storage.h"
#include "tests/report_transport/report_service_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

namespace brevox {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string kAppKey = "EMITTERAPPKEY001";
const std::string kDbFolder = "C:\\ProgramData\\Vantrel\\db";

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class TransportTest : public report_test::ReportServiceFixture {
 protected:
  void SetUp() override {
    ReportServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    service_.Set(bed_->ReportServiceAddress());
    public_key_.Set(bed_->ReportPublicKey());
    // Store reloads every 250 ms instead of 5 s; the back-off stays in real seconds.
    time_scale_.Set("0.05");
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      support::WaitExit(pid);
    }
  }

  // Starts an emitter and waits until it has reported its events.
  pid_t Emit(int events, const std::string& tag, int upload_mode = 1, int use_storage = 1) {
    const std::filesystem::path ready = folder_.path() / ("ready-" + std::to_string(++emitted_));
    const pid_t pid = support::StartProgram(
        VANTREL_TEST_EMITTER, {kAppKey, kDbFolder, std::to_string(events), tag, std::to_string(upload_mode),
                               std::to_string(use_storage), ready.string()});
    EXPECT_GT(pid, 0);
    children_.push_back(pid);
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); }));
    return pid;
  }
  // SIGTERM: the client stops and the transport drains; the exit code.
  int Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    std::erase(children_, pid);
    return support::WaitExit(pid);
  }
  void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    std::erase(children_, pid);
    support::WaitExit(pid);
  }

  std::filesystem::path StoreFile() const {
    return *platform::ToHostPath(kDbFolder + "\\" + StoreFileName(kAppKey));
  }
  // Rows of the store; -1 before it exists.
  int Rows(const std::string& where = "1") const {
    if (!std::filesystem::exists(StoreFile())) return -1;
    try {
      SQLite::Database db(StoreFile().string(), SQLite::OPEN_READONLY);
      db.setBusyTimeout(5000);
      return db.execAndGet("SELECT COUNT(*) FROM brevox_events WHERE " + where).getInt();
    } catch (const std::exception&) {
      return -1;  // created, but its table is not there yet
    }
  }

  // How often each "n" arrived, counting only events answered by `answer` (any when empty).
  std::map<std::string, int> Arrivals(const std::string& answer = "") {
    std::map<std::string, int> counts;
    const json events = bed_->ReportEvents();
    for (const json& event : events) {
      if (!answer.empty() && event["answer"] != answer) continue;
      ++counts[event["params"].value("n", std::string("?"))];
    }
    return counts;
  }
  // Events the service dropped because it had already answered them with result 0.
  long Repeats() { return bed_->ReportStatus().value("repeats", -1L); }
  std::size_t Received(const std::string& answer = "") {
    std::size_t total = 0;
    for (const auto& [n, count] : Arrivals(answer)) total += static_cast<std::size_t>(count);
    return total;
  }

  support::TempPrefix prefix_;
  support::ScopedEnv service_{"VANTREL_REPORT_SERVICE"};
  support::ScopedEnv public_key_{"VANTREL_RSA_PUBLIC_KEY"};
  support::ScopedEnv time_scale_{"VANTREL_TIME_SCALE"};
  std::vector<pid_t> children_;
  int emitted_ = 0;
};

TEST_F(TransportTest, EveryFieldOfTheRecordArrivesAndDeliveredRowsGo) {
  const pid_t pid = Emit(5, "a");
  ASSERT_TRUE(WaitUntil([&] { return Received() == 5; })) << bed_->ReportStatus().dump();
  EXPECT_EQ(Stop(pid), 0);
  EXPECT_EQ(Rows(), 0);

  const json events = bed_->ReportEvents();
  std::set<std::string> seqs;
  for (const json& event : events) {
    EXPECT_EQ(event["event"], "emitter_event");
    EXPECT_EQ(event["app_key"], kAppKey);
    EXPECT_EQ(event["answer"], "normal");
    const json& params = event["params"];
    for (const char* key : {"event_time", "event_code", "seq", "log_version", "log_id", "report_count", "platform",
                            "A3", "A34", "A99", "A100", "A50", "A67", "A88", "biz_id", "n"}) {
      EXPECT_TRUE(params.contains(key)) << key << " missing in " << params.dump();
    }
    EXPECT_EQ(params["event_code"], "emitter_event");
    EXPECT_EQ(params["report_count"], "0");
    EXPECT_EQ(params["log_version"], "1.1.2.3");
    EXPECT_EQ(params["platform"], "win");
    EXPECT_EQ(params["A99"], "Y");
    EXPECT_EQ(params["biz_id"], "Vantrel");
    EXPECT_EQ(std::to_string(event["event_time"].get<std::int64_t>()), params["event_time"].get<std::string>());
    seqs.insert(params["seq"].get<std::string>());
  }
  EXPECT_EQ(seqs, (std::set<std::string>{"0", "1", "2", "3", "4"}));
}

TEST_F(TransportTest, ReplyNotUnderstoodCountsAsDelivered) {
  for (const char* mode : {"garbage", "empty"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(bed_->Reset());
    ASSERT_TRUE(bed_->SetReportMode(mode));
    const pid_t pid = Emit(3, mode);
    ASSERT_TRUE(WaitUntil([&] { return Received() >= 3; }));
    EXPECT_EQ(Stop(pid), 0);
    EXPECT_EQ(Rows(), 0);
    for (const auto& [n, count] : Arrivals()) EXPECT_EQ(count, 1) << n;
  }
}

// Three attempts at once, then the store: at once again below 10 attempts, and from the
// 10th on only after (attempts - 2)^2 seconds.
TEST_F(TransportTest, FailedEventsFollowTheRetryRuleAndTheBackOff) {
  struct Case {
    const char* mode;
    int upload_mode;
    bool service_sees_attempts;
  };
  for (const Case& c : {Case{"reject", 1, true}, Case{"down", 1, false}, Case{"normal", 2, false}}) {
    SCOPED_TRACE(std::string(c.mode) + " upload_mode " + std::to_string(c.upload_mode));
    ASSERT_TRUE(bed_->Reset());
    ASSERT_TRUE(bed_->SetReportMode(c.mode));
    std::filesystem::remove_all(StoreFile().parent_path());
    const pid_t pid = Emit(1, c.mode, c.upload_mode);
    ASSERT_TRUE(WaitUntil([&] { return Rows("report_count >= 10 AND running = 0") == 1; }))
        << "rows: " << Rows() << ", attempts: " << Received();
    // The back-off holds it now: 64 s after the 10th failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Rows("report_count = 10 AND running = 0"), 1);
    if (c.service_sees_attempts) {
      const json events = bed_->ReportEvents();
      ASSERT_EQ(events.size(), 10u);
      for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["params"]["report_count"], std::to_string(i)) << "attempt " << i;
      }
    } else {
      EXPECT_EQ(Received(), 0u);
    }
    Kill(pid);
  }
}

TEST_F(TransportTest, StopDrainsWhatIsQueued) {
  const pid_t pid = Emit(20, "d");
  // Stop at once: what was queued goes out before the process ends.
  EXPECT_EQ(Stop(pid), 0);
  EXPECT_EQ(Received("normal"), 20u);
  EXPECT_EQ(Rows(), 0);
}

TEST_F(TransportTest, StopWithTheServiceDownKeepsEverythingForTheNextRun) {
  ASSERT_TRUE(bed_->SetReportMode("down"));
  const pid_t first = Emit(8, "k");
  ASSERT_TRUE(WaitUntil([&] { return Rows() == 8; }));
  EXPECT_EQ(Stop(first), 0);
  EXPECT_EQ(Rows(), 8);

  ASSERT_TRUE(bed_->SetReportMode("normal"));
  const pid_t second = Emit(0, "unused");
  ASSERT_TRUE(WaitUntil([&] { return Received() == 8; })) << Received();
  EXPECT_EQ(Stop(second), 0);
  for (const auto& [n, count] : Arrivals()) EXPECT_EQ(count, 1) << n;
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Repeats(), 0) << "delivered events were sent again";
}

TEST_F(TransportTest, SigkillWithFiftyEventsInTheStoreLosesNone) {
  // The service reads and never answers: four requests hang in flight, the rest wait.
  ASSERT_TRUE(bed_->SetReportMode("hang"));
  const pid_t first = Emit(50, "s");
  ASSERT_TRUE(WaitUntil([&] { return Rows() == 50 && bed_->ReportStatus()["connections"] >= 2; }))
      << Rows() << " rows";
  EXPECT_EQ(Rows("running = 1"), 50);
  Kill(first);

  ASSERT_TRUE(bed_->Reset());  // back to "normal", the hung connections let go
  const pid_t second = Emit(0, "unused");
  ASSERT_TRUE(WaitUntil([&] { return Received() >= 50; })) << Received();
  EXPECT_EQ(Stop(second), 0);
  const auto arrivals = Arrivals();
  EXPECT_EQ(arrivals.size(), 50u);
  for (const auto& [n, count] : arrivals) EXPECT_EQ(count, 1) << n << " sent " << count << " times";
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Repeats(), 0) << "delivered events were sent again";
}

// Delivery is at least once: a process killed between the service's answer and the
// deletion of the row sends the event again with the next run, and the service drops it.
TEST_F(TransportTest, AnEventSentAgainAfterItsAnswerIsDroppedByTheService) {
  const pid_t first = Emit(3, "r");
  ASSERT_TRUE(WaitUntil([&] { return Received() == 3 && Rows() == 0; })) << Received() << " " << Rows();
  EXPECT_EQ(Stop(first), 0);
  {
    // The rows as such a kill leaves them: delivered, still stored, held by nobody.
    RequestStorage store;
    ASSERT_TRUE(store.Init(kDbFolder, kAppKey));
    for (const json& delivered : bed_->ReportEvents()) {
      StoredEvent event;
      event.event_code = delivered["event"].get<std::string>();
      event.event_time = delivered["event_time"].get<std::int64_t>();
      event.record = delivered["params"].get<Record>();
      std::int64_t id = 0;
      ASSERT_TRUE(store.InsertRequest(event, false, &id));
    }
  }
  platform::ReleaseNamedMutex("TBrevoxClient_" + kAppKey);
  ASSERT_EQ(Rows(), 3);

  const pid_t second = Emit(0, "unused");
  ASSERT_TRUE(WaitUntil([&] { return Repeats() == 3 && Rows() == 0; })) << Repeats() << " " << Rows();
  EXPECT_EQ(Stop(second), 0);
  EXPECT_EQ(Received(), 3u);
  for (const auto& [n, count] : Arrivals()) EXPECT_EQ(count, 1) << n;
}

TEST_F(TransportTest, SecondProcessLeavesTheRowsTheFirstHolds) {
  ASSERT_TRUE(bed_->SetReportMode("hang"));
  const pid_t first = Emit(10, "h");
  ASSERT_TRUE(WaitUntil([&] { return Rows() == 10; }));
  // The second process finds the store's mutex taken: it must not reset and send the
  // first one's rows.
  const pid_t second = Emit(0, "unused");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::size_t seen_while_hanging = Received();
  ASSERT_TRUE(bed_->SetReportMode("normal"));
  ASSERT_TRUE(WaitUntil([&] { return Rows() == 0; })) << Rows();
  EXPECT_EQ(Stop(first), 0);
  EXPECT_EQ(Stop(second), 0);
  EXPECT_LE(seen_while_hanging, 4u);
  for (const auto& [n, count] : Arrivals()) EXPECT_EQ(count, 1) << n << " sent " << count << " times";
  EXPECT_EQ(Arrivals().size(), 10u);
  EXPECT_EQ(Repeats(), 0) << "delivered events were sent again";
}

// The first process leaves while the second still holds its rows: the second's hold on
// the store's mutex must keep a third from taking the rows as a crashed process's.
TEST_F(TransportTest, ThirdProcessLeavesTheRowsTheSecondHoldsAfterTheFirstExits) {
  ASSERT_TRUE(bed_->SetReportMode("hang"));
  const pid_t first = Emit(0, "unused");
  const pid_t second = Emit(10, "t");
  ASSERT_TRUE(WaitUntil([&] { return Rows("running = 1") == 10; })) << Rows();
  EXPECT_EQ(Stop(first), 0);
  const pid_t third = Emit(0, "unused");
  // Several of the third's reloads (every 250 ms here), well within the second's three
  // attempts (3 s each), so none of its rows went back to the store.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(bed_->SetReportMode("normal"));
  ASSERT_TRUE(WaitUntil([&] { return Rows() == 0; })) << Rows();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Stop(second), 0);
  EXPECT_EQ(Stop(third), 0);
  // The held attempts time out and are sent again, unanswered; what the service answered
  // went out once.
  EXPECT_EQ(Arrivals().size(), 10u);
  for (const auto& [n, count] : Arrivals("normal")) EXPECT_EQ(count, 1) << n << " delivered " << count << " times";
  EXPECT_EQ(Repeats(), 0) << "delivered events were sent again";
}

TEST_F(TransportTest, TwoProcessesReloadingOneStoreSendEachRowOnce) {
  // Thirty events a earlier run left in the store, and two processes that start together.
  {
    RequestStorage store;
    ASSERT_TRUE(store.Init(kDbFolder, kAppKey));
    for (int i = 0; i < 30; ++i) {
      StoredEvent event;
      event.event_code = "emitter_event";
      event.report_count = 3;
      event.event_time = 1700000000000 + i;
      event.record = {{"event_code", "emitter_event"}, {"n", "stored-" + std::to_string(i)},
                      {"event_time", std::to_string(event.event_time)}, {"report_count", "3"}};
      std::int64_t id = 0;
      ASSERT_TRUE(store.InsertRequest(event, false, &id));
    }
  }
  platform::ReleaseNamedMutex("TBrevoxClient_" + kAppKey);
  const pid_t a = Emit(10, "a");
  const pid_t b = Emit(10, "b");
  ASSERT_TRUE(WaitUntil([&] { return Received() >= 50 && Rows() == 0; })) << Received() << " " << Rows();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Stop(a), 0);
  EXPECT_EQ(Stop(b), 0);
  const auto arrivals = Arrivals();
  EXPECT_EQ(arrivals.size(), 50u);
  for (const auto& [n, count] : arrivals) EXPECT_EQ(count, 1) << n << " sent " << count << " times";
  EXPECT_EQ(Repeats(), 0) << "delivered events were sent again";
}

// A store filled by a long outage: new events push the oldest out, and the first event sent
// tells the service how many went unsent.
TEST_F(TransportTest, AFullStoreDropsItsOldestAndTheNextEventSaysHowMany) {
  std::vector<std::int64_t> old_ids;
  {
    RequestStorage store;
    ASSERT_TRUE(store.Init(kDbFolder, kAppKey));
    SQLite::Database db(StoreFile().string(), SQLite::OPEN_READWRITE);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    db.exec("BEGIN");
    // Failed 50 times and held back by the back-off for (50 - 2)^2 s.
    for (std::int64_t i = 0; i < RequestStorage::kMaxRows; ++i) {
      db.exec("INSERT INTO brevox_events (event_code, priority, report_count, event_time, event_content, "
              "last_upload_failed_time, running) VALUES ('emitter_event', 0, 50, 1, '{}', " + std::to_string(now) +
              ", 0)");
      old_ids.push_back(db.getLastInsertRowid());
    }
    db.exec("COMMIT");
  }
  platform::ReleaseNamedMutex("TBrevoxClient_" + kAppKey);

  const pid_t pid = Emit(3, "f");
  // Each new event makes room as it goes in; one sent and deleted before the next goes in
  // leaves room for that one, so one to three of the oldest go.
  ASSERT_TRUE(WaitUntil([&] { return Received() == 3 && Rows("report_count < 50") == 0; }))
      << Received() << " " << Rows();
  EXPECT_EQ(Stop(pid), 0);
  const std::int64_t dropped = RequestStorage::kMaxRows - Rows();
  ASSERT_GE(dropped, 1);
  ASSERT_LE(dropped, 3);
  std::int64_t told = 0;
  for (const json& event : bed_->ReportEvents()) {
    told += std::stoll(event["params"].value(kDroppedEventsKey, std::string("0")));
  }
  EXPECT_EQ(told, dropped);
  for (std::int64_t i = 0; i <= dropped; ++i) {
    EXPECT_EQ(Rows("id = " + std::to_string(old_ids[static_cast<std::size_t>(i)])), i < dropped ? 0 : 1) << i;
  }
}

TEST_F(TransportTest, WithoutStorageNothingIsWritten) {
  const pid_t pid = Emit(3, "m", 1, 0);
  ASSERT_TRUE(WaitUntil([&] { return Received() == 3; }));
  EXPECT_EQ(Stop(pid), 0);
  EXPECT_FALSE(std::filesystem::exists(StoreFile()));
}

}  // namespace
}  // namespace brevox
