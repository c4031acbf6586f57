// The event store on real SQLite files in a fresh prefix: the table, the operations, the
// back-off selection, damaged rows, and the running-flag rule across processes.

#include <gtest/gtest.h>
#include <signal.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "report/request_storage.h"
#include "report/transport_log.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace brevox {
namespace {

namespace fs = std::filesystem;

const std::string kFolder = "C:\\ProgramData\\Vantrel\\db";
const std::string kAppKey = "STORETESTKEY0001";
// Must match the name the store's Init takes: FirstHolderOfTheMutexResetsRunningFlags checks this
// mutex exists after Init, and releasing it is what lets a later Init reset the running flags.
const std::string kMutex = "TBrevoxClient_" + kAppKey;
// Passed to LoadPendingRequests in place of the clock, so back-off ages are exact: a row failed at
// kNow - 65 is exactly 65 seconds old.
constexpr std::int64_t kNow = 1700000000;

class RequestStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts as a fresh process would: not holding the store's mutex.
    platform::ReleaseNamedMutex(kMutex);
    // Log lines land in log_ so tests can assert the exact messages the store writes.
    SetTransportLogSink([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override {
    // Cleared first because the sink captures this; left set, it would write into a destroyed
    // fixture.
    SetTransportLogSink({});
    // Drops whatever mutex this test's stores took, so the next test again starts as a fresh
    // process.
    platform::ReleaseNamedMutex(kMutex);
  }

  // Makes the file with its table as an earlier process would have, and lets go of the
  // mutex again, so the test's own store starts as the first holder.
  void CreateStoreFile() {
    RequestStorage create;
    // Init creates the file and table and, as the first holder, takes the mutex.
    ASSERT_TRUE(create.Init(kFolder, kAppKey));
    platform::ReleaseNamedMutex(kMutex);
  }

  // The name is built from the key as bc_<key>_0e.db and must equal store.file(); the dereference
  // assumes the path resolves.
  fs::path File() const { return *platform::ToHostPath(kFolder + "\\bc_" + kAppKey + "_0e.db"); }

  // A second connection of our own, as another process would have.
  SQLite::Database Db() const { return SQLite::Database(File().string(), SQLite::OPEN_READWRITE); }

  // Inserts a row directly; its id.
  std::int64_t AddRow(int priority, int report_count, std::int64_t failed_at, int running,
                      const std::string& content = "{\"k\":\"v\"}") {
    // Opened without OPEN_CREATE, so a missing file throws rather than yielding an empty database
    // with no table.
    SQLite::Database db = Db();
    SQLite::Statement insert(db,
                             "INSERT INTO brevox_events (event_code, priority, report_count, event_time, "
                             "event_content, last_upload_failed_time, running) VALUES ('e', ?, ?, 1, ?, ?, ?)");
    insert.bind(1, priority);
    insert.bind(2, report_count);
    // Binding with a size stores the content as a blob, the type the store itself writes (checked
    // in InsertMarkDeleteKeepTheRow).
    insert.bind(3, content.data(), static_cast<int>(content.size()));
    insert.bind(4, static_cast<std::int64_t>(failed_at));
    insert.bind(5, running);
    insert.exec();
    // The AUTOINCREMENT id of this connection's last insert.
    return db.getLastInsertRowid();
  }

  // Inserts `count` plain rows in one transaction; their ids.
  std::vector<std::int64_t> AddRows(int count, int running = 0) {
    SQLite::Database db = Db();
    std::vector<std::int64_t> ids;
    // One transaction commits all rows at once rather than once per insert, which matters when
    // filling the table to near kMaxRows.
    db.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      db.exec("INSERT INTO brevox_events (event_code, priority, report_count, event_time, event_content, "
              "last_upload_failed_time, running) VALUES ('e', 0, 0, 1, '{}', 0, " + std::to_string(running) + ")");
      ids.push_back(db.getLastInsertRowid());
    }
    db.exec("COMMIT");
    return ids;
  }
  // Each query helper opens its own connection, so it sees only what the store has committed.
  bool Exists(std::int64_t id) const {
    SQLite::Database db = Db();
    return db.execAndGet("SELECT COUNT(*) FROM brevox_events WHERE id=" + std::to_string(id)).getInt() == 1;
  }

  int Running(std::int64_t id) const {
    SQLite::Database db = Db();
    // SQLiteCpp's execAndGet throws when no row comes back, so this is used only on ids still in
    // the table.
    return db.execAndGet("SELECT running FROM brevox_events WHERE id=" + std::to_string(id)).getInt();
  }
  int Rows() const {
    SQLite::Database db = Db();
    return db.execAndGet("SELECT COUNT(*) FROM brevox_events").getInt();
  }

  // Keeps load order, so comparisons check ordering as well as membership.
  static std::vector<std::int64_t> Ids(const std::vector<StoredEvent>& events) {
    std::vector<std::int64_t> ids;
    for (const auto& e : events) ids.push_back(e.id);
    return ids;
  }

  support::TempPrefix prefix_;
  std::vector<std::string> log_;
};

TEST_F(RequestStorageTest, CreatesTheTableInWalModeInItsFolder) {
  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  EXPECT_EQ(store.file(), File());
  ASSERT_TRUE(fs::exists(File()));
  SQLite::Database db = Db();
  // Compared as stored text, so any column change must be mirrored in this string.
  EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name='brevox_events'").getString(),
            "CREATE TABLE brevox_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,"
            "report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,"
            "running INTEGER)");
  // WAL is recorded in the file itself, so a separate connection reads it back.
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST_F(RequestStorageTest, WithoutAFolderUsesTheRoamingBrevoxFolder) {
  RequestStorage store;
  // An empty folder sends the file under the roaming application-data known folder.
  ASSERT_TRUE(store.Init("", kAppKey));
  const auto expected = platform::ToHostPath(platform::KnownFolderPath(platform::KnownFolder::RoamingAppData) +
                                             "\\Morlune\\brevox\\bc_" + kAppKey + "_0e.db");
  ASSERT_TRUE(expected);
  EXPECT_EQ(store.file(), *expected);
  EXPECT_TRUE(fs::exists(*expected));
}

TEST_F(RequestStorageTest, UnopenableFileFailsInitAndSaysWhere) {
  // A folder where the database file should be.
  fs::create_directories(File());
  RequestStorage store;
  EXPECT_FALSE(store.Init(kFolder, kAppKey));
  EXPECT_FALSE(store.ready());
  ASSERT_FALSE(log_.empty());
  // rfind with position 0 matches only at the start, so this checks the line begins with the
  // prefix.
  EXPECT_EQ(log_.back().rfind("db init error:", 0), 0u) << log_.back();
  EXPECT_NE(log_.back().find(", path: " + File().string()), std::string::npos) << log_.back();
  // Without a store every operation declines.
  std::int64_t id = 5;
  EXPECT_FALSE(store.InsertRequest(StoredEvent{}, true, &id));
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(store.LoadPendingRequests().empty());
}

TEST_F(RequestStorageTest, InsertMarkDeleteKeepTheRow) {
  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  StoredEvent event;
  event.event_code = "installer_request_start";
  event.priority = 0;
  event.event_time = 1700000000123;
  event.record = {{"event_time", "1700000000123"}, {"report_count", "0"}, {"quote", "a\"b"}};
  std::int64_t id = 0;
  ASSERT_TRUE(store.InsertRequest(event, true, &id));
  ASSERT_GT(id, 0);
  {
    SQLite::Database db = Db();
    SQLite::Statement row(db, "SELECT * FROM brevox_events WHERE id=" + std::to_string(id));
    // Columns by index: 0 id, 1 event_code, 2 priority, 3 report_count, 4 event_time, 5
    // event_content, 6 last_upload_failed_time, 7 running.
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(1).getString(), "installer_request_start");
    EXPECT_EQ(row.getColumn(3).getInt(), 0);
    EXPECT_EQ(row.getColumn(4).getInt64(), 1700000000123);
    EXPECT_EQ(row.getColumn(5).getString(),
              R"({"event_time":"1700000000123","quote":"a\"b","report_count":"0"})");
    EXPECT_EQ(row.getColumn(5).getType(), SQLITE_BLOB);
    EXPECT_EQ(row.getColumn(6).getInt(), 0);
    // Inserting with true stores the row as already running.
    EXPECT_EQ(row.getColumn(7).getInt(), 1);
  }

  event.id = id;
  event.report_count = 2;
  event.record["report_count"] = "2";
  // Taken before the call, so the stored failure time in seconds must lie within [before, before +
  // 5].
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(store.MarkFailed(event));
  {
    SQLite::Database db = Db();
    SQLite::Statement row(db, "SELECT report_count, last_upload_failed_time, running, event_content FROM "
                              "brevox_events WHERE id=" + std::to_string(id));
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getInt(), 2);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(row.getColumn(1).getInt64(), seconds);
    EXPECT_LE(row.getColumn(1).getInt64(), seconds + 5);
    // MarkFailed leaves the row running; only MarkFailedAndRelease clears the flag.
    EXPECT_EQ(row.getColumn(2).getInt(), 1);
    EXPECT_NE(row.getColumn(3).getString().find("\"report_count\":\"2\""), std::string::npos);
  }
  event.report_count = 3;
  ASSERT_TRUE(store.MarkFailedAndRelease(event));
  EXPECT_EQ(Running(id), 0);

  EXPECT_TRUE(store.DeleteRequest(id));
  // A second delete of the same id and a delete of id 0 both return false: the result says whether
  // a row went.
  EXPECT_FALSE(store.DeleteRequest(id));
  EXPECT_FALSE(store.DeleteRequest(0));
  EXPECT_EQ(Rows(), 0);
}

TEST_F(RequestStorageTest, PendingQueryText) {
  // Compared verbatim, spacing included; report_count - 3 + 1 squared is (report_count - 2)^2, the
  // threshold the next test exercises.
  EXPECT_EQ(RequestStorage::PendingQuery(1700000000),
            "SELECT * FROM brevox_events WHERE running = 0 AND ( report_count < 10 OR  ( 1700000000 - "
            "last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 )  ,  2  )  )  ORDER BY priority DESC , "
            "id ASC , report_count DESC  LIMIT 10");
}

TEST_F(RequestStorageTest, BackOffFollowsTheSquareOfAttemptsLessTwo) {
  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  const struct {
    int count;
    std::int64_t seconds_ago;
    bool loaded;
  } cases[] = {
      {0, 0, true},    {9, 0, true},     {3, 0, true},      // below 10 attempts: at once
      {12, 100, false}, {12, 101, true},                   // (12-2)^2 = 100 must be exceeded
      {10, 64, false}, {10, 65, true},   {20, 324, false}, {20, 325, true},
  };
  std::map<std::int64_t, bool> expected;
  // Each row fails at kNow - seconds_ago; for count 10 the threshold is (10 - 2)^2 = 64 and the
  // age must exceed it, so 64 stays and 65 loads.
  for (const auto& c : cases) expected[AddRow(0, c.count, kNow - c.seconds_ago, 0)] = c.loaded;
  // A row held by a running process is never loaded.
  expected[AddRow(0, 0, 0, 1)] = false;

  // At most seven rows qualify, so the LIMIT of 10 hides none.
  const auto loaded = Ids(store.LoadPendingRequests(kNow));
  for (const auto& [id, should_load] : expected) {
    const bool was_loaded = std::find(loaded.begin(), loaded.end(), id) != loaded.end();
    EXPECT_EQ(was_loaded, should_load) << "row " << id;
  }
}

TEST_F(RequestStorageTest, LoadsTenByPriorityThenIdAndMarksThemRunning) {
  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  std::vector<std::int64_t> low, high;
  for (int i = 0; i < 12; ++i) low.push_back(AddRow(0, 0, 0, 0));
  // The high-priority rows are added last, so they have the larger ids.
  for (int i = 0; i < 3; ++i) high.push_back(AddRow(5, 1, 0, 0));

  const auto first = store.LoadPendingRequests(kNow);
  std::vector<std::int64_t> expected_first = high;
  // Priority descending puts the three high rows first; id ascending then fills the limit of 10
  // with the seven oldest low rows.
  expected_first.insert(expected_first.end(), low.begin(), low.begin() + 7);
  EXPECT_EQ(Ids(first), expected_first);
  for (std::int64_t id : Ids(first)) EXPECT_EQ(Running(id), 1) << id;
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].priority, 5);
  EXPECT_EQ(first[0].report_count, 1);
  EXPECT_EQ(first[0].event_code, "e");
  EXPECT_EQ(first[0].event_time, 1);
  // The record is parsed back from the stored content.
  EXPECT_EQ(first[0].record, (Record{{"k", "v"}}));

  // Rows loaded before are now running and skipped, so this load gets the last five low rows and
  // the next one nothing.
  const auto second = store.LoadPendingRequests(kNow);
  EXPECT_EQ(Ids(second), std::vector<std::int64_t>(low.begin() + 7, low.end()));
  EXPECT_TRUE(store.LoadPendingRequests(kNow).empty());
}

TEST_F(RequestStorageTest, DamagedRowsAreDroppedAndDoNotBlockTheRest) {
  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  const std::int64_t good1 = AddRow(0, 0, 0, 0);
  const std::int64_t not_json = AddRow(0, 0, 0, 0, "{not json");
  const std::int64_t array = AddRow(0, 0, 0, 0, "[1,2]");
  // Text that is not JSON, a JSON array and an object with a non-string value are each rejected.
  const std::int64_t number_value = AddRow(0, 0, 0, 0, "{\"k\":1}");
  const std::int64_t good2 = AddRow(0, 0, 0, 0);

  const auto loaded = store.LoadPendingRequests(kNow);
  EXPECT_EQ(Ids(loaded), (std::vector<std::int64_t>{good1, good2}));
  // Two rows left shows the damaged rows are deleted, not just skipped; each adds one log line.
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Running(good1), 1);
  EXPECT_EQ(Running(good2), 1);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "LoadPendingRequests json parse error"), 3);
  (void)not_json;
  (void)array;
  (void)number_value;
}

TEST_F(RequestStorageTest, LockedDatabaseLoadsNothingAndMarksNothing) {
  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  const std::int64_t id = AddRow(0, 0, 0, 0);
  // Another connection holds the write lock for longer than the store waits.
  SQLite::Database other = Db();
  // BEGIN IMMEDIATE takes the write lock at once; the load, which must set running, waits out its
  // busy time and fails.
  other.exec("BEGIN IMMEDIATE");
  const auto loaded = store.LoadPendingRequests(kNow);
  other.exec("ROLLBACK");
  EXPECT_TRUE(loaded.empty());
  // Nothing is half done: the result is empty and the row is still free.
  EXPECT_EQ(Running(id), 0);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().rfind("LoadPendingRequests db error:", 0), 0u) << log_.back();
  // Once free, the row loads.
  EXPECT_EQ(Ids(store.LoadPendingRequests(kNow)), std::vector<std::int64_t>{id});
}

// While the service cannot be reached the store stays within its bound: the oldest rows
// no process holds go first, and what they carried of earlier drops is counted with them.
TEST_F(RequestStorageTest, MakeRoomDropsTheOldestFreeRowsBeyondTheBound) {
  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  const auto held = AddRows(2, 1);
  const std::int64_t carrier = AddRow(0, 3, kNow, 0, R"({"dropped_events":"5","k":"v"})");
  const std::int64_t damaged = AddRow(0, 3, kNow, 0, "{not json");
  const std::int64_t junk_count = AddRow(0, 3, kNow, 0, R"({"dropped_events":"-4x"})");
  const auto rest = AddRows(static_cast<int>(RequestStorage::kMaxRows) - 7);
  // 2 held + 3 single rows + (kMaxRows - 7) = kMaxRows - 2.
  ASSERT_EQ(Rows(), RequestStorage::kMaxRows - 2);

  // kMaxRows - 2 + 2 still fits the bound, so nothing is dropped.
  EXPECT_EQ(store.MakeRoom(2), 0) << "room for two more";
  EXPECT_EQ(Rows(), RequestStorage::kMaxRows - 2);
  EXPECT_TRUE(log_.empty());

  AddRows(2);
  // Now full at kMaxRows, room for 4 drops the 4 oldest free rows (carrier, damaged, junk_count,
  // rest[0]), skipping held ones; the result adds carrier's 5 earlier drops, while the damaged row
  // and "-4x" add nothing.
  EXPECT_EQ(store.MakeRoom(4), 4 + 5);
  EXPECT_EQ(Rows(), RequestStorage::kMaxRows - 4);
  for (std::int64_t id : held) EXPECT_TRUE(Exists(id)) << "a row a process holds stays";
  for (std::int64_t id : {carrier, damaged, junk_count, rest[0]}) EXPECT_FALSE(Exists(id)) << id;
  EXPECT_TRUE(Exists(rest[1]));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_.back(), "event store full: 4 oldest events dropped unsent, 9 in all since the last event that said so");

  // kMaxRows - 4 plus 0 or 4 fits, so neither call drops.
  EXPECT_EQ(store.MakeRoom(0), 0);
  EXPECT_EQ(store.MakeRoom(4), 0);
  EXPECT_EQ(Rows(), RequestStorage::kMaxRows - 4);
}

// The running-flag rule: the first process of a key resets the flags; one that finds the
// mutex held (by another process, or by itself) leaves them.
TEST_F(RequestStorageTest, FirstHolderOfTheMutexResetsRunningFlags) {
  // The table must exist for AddRow, and the mutex must be free again before the store below
  // starts.
  CreateStoreFile();
  const std::int64_t held = AddRow(0, 0, 0, 1);

  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  EXPECT_EQ(Running(held), 0);
  EXPECT_TRUE(platform::NamedMutexExists(kMutex));
}

TEST_F(RequestStorageTest, SecondStoreOfTheSameProcessLeavesFlags) {
  RequestStorage first;
  ASSERT_TRUE(first.Init(kFolder, kAppKey));
  // Added after first took the mutex, so second's Init finds it held by this process.
  const std::int64_t held = AddRow(0, 0, 0, 1);
  RequestStorage second;
  ASSERT_TRUE(second.Init(kFolder, kAppKey));
  EXPECT_EQ(Running(held), 1);
}

TEST_F(RequestStorageTest, MutexHeldByAnotherProcessLeavesFlags) {
  CreateStoreFile();
  const std::int64_t held = AddRow(0, 0, 0, 1);

  const fs::path ready = prefix_.root() / "holder-ready";
  const pid_t holder = support::StartProgram(VANTREL_TEST_HELPER, {"hold-mutex", kMutex, ready.string()});
  ASSERT_GT(holder, 0);
  // Waits up to 5 s (500 x 10 ms); the helper writes the ready file only after creating the mutex.
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));

  RequestStorage store;
  ASSERT_TRUE(store.Init(kFolder, kAppKey));
  EXPECT_EQ(Running(held), 1);
  ::kill(holder, SIGKILL);
  support::WaitExit(holder);

  // The holder was killed and this process's store ends as a process would: that frees
  // the mutex, and the next start resets the flag.
  platform::ReleaseNamedMutex(kMutex);
  RequestStorage after;
  ASSERT_TRUE(after.Init(kFolder, kAppKey));
  EXPECT_EQ(Running(held), 0);
}

TEST_F(RequestStorageTest, TwoProcessesDrainingOneFileNeverTakeTheSameRow) {
  // All 400 rows are committed before either helper starts.
  CreateStoreFile();
  std::set<std::int64_t> all;
  {
    SQLite::Database db = Db();
    db.exec("BEGIN");
    for (int i = 0; i < 400; ++i) {
      db.exec("INSERT INTO brevox_events (event_code, priority, report_count, event_time, event_content, "
              "last_upload_failed_time, running) VALUES ('e', 0, 0, 1, '{}', 0, 0)");
      all.insert(db.getLastInsertRowid());
    }
    db.exec("COMMIT");
  }
  const fs::path out_a = prefix_.root() / "a.txt";
  const fs::path out_b = prefix_.root() / "b.txt";
  // Both drain at once; a helper exits 5 when DeleteRequest fails, as it would for a row the other
  // already deleted, so exit 0 is itself a check.
  const pid_t a = support::StartProgram(VANTREL_TEST_HELPER, {"drain", kFolder, kAppKey, out_a.string()});
  const pid_t b = support::StartProgram(VANTREL_TEST_HELPER, {"drain", kFolder, kAppKey, out_b.string()});
  ASSERT_EQ(support::WaitExit(a), 0);
  ASSERT_EQ(support::WaitExit(b), 0);

  std::set<std::int64_t> seen;
  std::size_t total = 0;
  for (const fs::path& out : {out_a, out_b}) {
    for (const std::string& line : support::ReadLines(out)) {
      ++total;
      // insert().second is false when the id was already seen.
      EXPECT_TRUE(seen.insert(std::stoll(line)).second) << "row " << line << " taken twice";
    }
  }
  // Every row was taken exactly once, and the table is empty afterwards.
  EXPECT_EQ(total, all.size());
  EXPECT_EQ(seen, all);
  EXPECT_EQ(Rows(), 0);
}

}  // namespace
}  // namespace brevox
