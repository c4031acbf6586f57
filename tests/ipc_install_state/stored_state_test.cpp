// The copy of each install state kept in "install_states.db": written off the install
// thread, so a peer holding the file's write lock never slows the install, and the last
// state still lands once the lock is let go.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/data/database.h"
#include "common/data/install_state_table.h"
#include "global_config/global_config.h"
#include "impl/install_state_publisher.h"
#include "impl/install_state_record.h"
#include "tests/support/installed_product.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_prefix.h"

namespace {

using namespace std::chrono_literals;
using impl::BackgroundInstallStateStore;

// The table as the installer wires it: the publisher's compact JSON, per package.
class TableStore : public impl::InstallStateStore {
 public:
  bool SaveInstallState(const std::string& package_name, const std::string& install_state) override {
    return config_table::InstallStateTable().SaveInstallState(package_name, install_state);
  }
};

// Records what reaches it; while closed, each store waits for the gate to open.
class GatedStore : public impl::InstallStateStore {
 public:
  bool SaveInstallState(const std::string& package_name, const std::string& install_state) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 30s, [this] { return open_; });
    saved_.emplace_back(package_name, install_state);
    return true;
  }
  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> Saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  std::vector<std::pair<std::string, std::string>> saved_;
};

task::InstallStateUpdate Update(std::string state) {
  task::InstallStateUpdate update;
  update.state = std::move(state);
  update.app_id = "com.example.game";
  update.sdk_product = "sdkp";
  update.rid = "7";
  return update;
}

// What the table keeps for a published state: the mapped record, keys in published order.
std::string StoredText(const std::string& state) {
  return base::IpcJsonText(
      impl::InstallStateRecordJson(*impl::MapStoredState(impl::MakeInstallStateRecord(Update(state)))));
}

class StoredStates : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(endpoint_.Start(base::kClientSetupHost)); }

  std::string Row(const std::string& package_name) {
    SQLite::Database db(support::HostOf(states_).string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT install_state FROM install_states WHERE package_name=?");
    query.bind(1, package_name);
    return query.executeStep() ? query.getColumn(0).getString() : std::string();
  }

  // A peer's connection holding the file's write lock until it is reset.
  std::unique_ptr<SQLite::Database> HoldWriteLock() {
    auto peer = std::make_unique<SQLite::Database>(support::HostOf(states_).string(), SQLite::OPEN_READWRITE);
    peer->exec("BEGIN IMMEDIATE");
    return peer;
  }

  support::TempPrefix prefix_;
  support::LogCapture log_{prefix_.root() / "log"};
  config::GlobalConfig config_;
  base::IpcEndpoint endpoint_;
  const std::string states_ = config_table::DatabasePath(config_table::kInstallStatesFile);
};

TEST_F(StoredStates, TheStoredCopyKeepsThePublishedKeyOrder) {
  {
    impl::IpcInstallStatePublisher publisher(
        endpoint_, std::make_shared<BackgroundInstallStateStore>(std::make_shared<TableStore>()));
    publisher.SendInstallState(Update("BeginInstall"));
  }
  EXPECT_EQ(Row("com.example.game"), StoredText("BeginInstall"));
  EXPECT_EQ(Row("com.example.game").rfind(R"({"pkgname":"com.example.game","actualPkgname":"",)", 0), 0u);
}

TEST_F(StoredStates, APeersWriteLockDoesNotSlowTheInstallAndTheLastStateLandsAfterIt) {
  // Held past the publishing only, and past the 2 s busy time-out of one store.
  for (const auto held_after : {0ms, 3000ms}) {
    SCOPED_TRACE(held_after.count());
    ASSERT_TRUE(config_table::InstallStateTable().SaveInstallState("com.example.game", StoredText("BeginInstall")));
    auto peer = HoldWriteLock();
    auto store = std::make_shared<BackgroundInstallStateStore>(std::make_shared<TableStore>());
    {
      impl::IpcInstallStatePublisher publisher(endpoint_, store);
      // Stored on the install thread, each of these waited out the 2 s busy time-out.
      const auto start = std::chrono::steady_clock::now();
      for (const char* state : {"BeginInstall", "active", "active", "active", "Installing", "Installed"}) {
        publisher.SendInstallState(Update(state));
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
    std::this_thread::sleep_for(held_after);
    peer.reset();  // the peer commits nothing and lets go
    EXPECT_TRUE(store->Flush(20s));
    EXPECT_EQ(Row("com.example.game"), StoredText("Installed"));
  }
}

TEST_F(StoredStates, ALockNeverLetGoEndsTheWriterWithinItsBoundAndSaysWhatWasDropped) {
  ASSERT_TRUE(config_table::InstallStateTable().SaveInstallState("com.example.game", StoredText("BeginInstall")));
  auto peer = HoldWriteLock();
  const auto start = std::chrono::steady_clock::now();
  {
    BackgroundInstallStateStore store(std::make_shared<TableStore>(), 1s);
    for (const char* state : {"active", "Installed"}) {
      store.SaveInstallState("com.example.game", StoredText(state));
    }
    store.SaveInstallState("com.other", StoredText("paused"));
  }
  // The flush wait, then at most the one store the writer is in (2 s busy time-out).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  const std::string log = log_.Text();
  EXPECT_NE(log.find("not stored within 1000 ms, dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("install state of com.example.game not stored"), std::string::npos) << log;
  peer.reset();
  EXPECT_EQ(Row("com.example.game"), StoredText("BeginInstall"));
}

TEST_F(StoredStates, OnlyTheLatestStateOfEachPackageWaitsAndTheQueueIsBounded) {
  auto gated = std::make_shared<GatedStore>();
  BackgroundInstallStateStore store(gated);
  ASSERT_TRUE(store.SaveInstallState("first", "1"));
  ASSERT_TRUE(gated->WaitEntered());  // the writer is busy with "first"

  for (const char* state : {"a1", "a2", "a3"}) ASSERT_TRUE(store.SaveInstallState("a", state));
  const std::size_t others = BackgroundInstallStateStore::kMaxPendingPackages;  // one more than room
  for (std::size_t i = 0; i < others; ++i) store.SaveInstallState("p" + std::to_string(i), "s");
  gated->Open();
  ASSERT_TRUE(store.Flush(20s));

  std::vector<std::pair<std::string, std::string>> expected{{"first", "1"}};
  for (std::size_t i = 0; i < others; ++i) expected.emplace_back("p" + std::to_string(i), "s");
  EXPECT_EQ(gated->Saved(), expected) << "\"a\" was the oldest waiting when the queue was full";
  EXPECT_NE(log_.Text().find("install state of a dropped: 64 packages wait to be stored"), std::string::npos);
}

TEST_F(StoredStates, StatesOfOnePackageReplaceEachOtherWhileTheyWait) {
  auto gated = std::make_shared<GatedStore>();
  BackgroundInstallStateStore store(gated);
  store.SaveInstallState("first", "1");
  ASSERT_TRUE(gated->WaitEntered());
  for (const char* state : {"a1", "a2", "a3"}) store.SaveInstallState("a", state);
  store.SaveInstallState("b", "b1");
  store.SaveInstallState("a", "a4");
  gated->Open();
  ASSERT_TRUE(store.Flush(20s));
  EXPECT_EQ(gated->Saved(),
            (std::vector<std::pair<std::string, std::string>>{{"first", "1"}, {"a", "a4"}, {"b", "b1"}}));
}

}  // namespace
