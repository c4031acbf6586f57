/*
 * Keeps undelivered events in one SQLite table shared by every process using the same app key.
 * Init opens the file, registers the POWER function the pending query needs, creates the table,
 * switches to WAL, then runs UpdateRequestState. LoadPendingRequests marks the rows it returns as
 * running; DeleteRequest, MarkFailed and MarkFailedAndRelease then act on those rows by id.
 * MakeRoom trims free rows before inserts and returns the dropped count. Database errors are
 * caught and logged, and callers learn of them through false, 0 or an empty result.
 */
#include "report/request_storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "report/transport_log.h"

namespace brevox {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS brevox_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,"
    "priority INTEGER,report_count INTEGER,event_time BIGINT,event_content BLOB,"
    "last_upload_failed_time INTEGER,running INTEGER)";

// Another process may hold the write lock for a moment (WAL lets readers through).
constexpr int kBusyTimeoutMs = 5000;

// Registered with two arguments, so values[0] and values[1] always exist; computed in doubles,
// e.g. report_count 12 gives POWER(10, 2) = 100.0 in the pending query.
void Power(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_double(context, std::pow(sqlite3_value_double(values[0]), sqlite3_value_double(values[1])));
}

// Ends a transaction an error broke off; a failure to roll back leaves nothing to do.
void RollBack(SQLite::Database& db) {
  try {
    db.exec("ROLLBACK");
  } catch (const std::exception&) {
  }
}

// A count of dropped events as a record carries it; 0 for anything else.
std::int64_t DroppedCount(const std::string& text) {
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // Negative, zero, overflowing or partly numeric text all count as 0, so a damaged field cannot
  // lower the total.
  return error == std::errc() && end == text.data() + text.size() && count > 0 ? count : 0;
}

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The host path of the store's folder, created when missing; nullopt when it cannot be.
std::optional<std::filesystem::path> StoreFolder(const std::string& folder) {
  // An empty folder means the roaming application-data default; either way the Windows path is
  // turned into a host path before use.
  std::string windows_folder = folder;
  if (windows_folder.empty()) {
    windows_folder = platform::KnownFolderPath(platform::KnownFolder::RoamingAppData) + "\\Morlune\\brevox";
  }
  auto host = platform::ToHostPath(windows_folder);
  if (!host) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*host, ec);
  if (!std::filesystem::is_directory(*host, ec)) return std::nullopt;
  return host;
}

}  // namespace

std::string StoreFileName(const std::string& app_key) { return "bc_" + app_key + "_" + "0e" + ".db"; }

std::string RecordToJson(const Record& record) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : record) object[key] = value;
  // Invalid UTF-8 in a value is replaced instead of throwing, so a stored value can differ from
  // the record; indent -1 keeps it on one line.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Record> RecordFromJson(const std::string& text) {
  // The final false asks for no exception: bad text yields a discarded value, tested on the next
  // line.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  Record record;
  for (const auto& [key, value] : parsed.items()) {
    // One non-string member, e.g. {"a":"x","n":5}, rejects the whole row.
    if (!value.is_string()) return std::nullopt;
    record.emplace(key, value.get<std::string>());
  }
  return record;
}

RequestStorage::RequestStorage() = default;
RequestStorage::~RequestStorage() = default;

bool RequestStorage::Init(const std::string& folder, const std::string& app_key) {
  mutex_name_ = "TBrevoxClient_" + app_key;
  const auto host_folder = StoreFolder(folder);
  // file_ is set even when the folder fails, so the error log can name a path.
  file_ = host_folder ? *host_folder / StoreFileName(app_key) : std::filesystem::path(StoreFileName(app_key));
  try {
    if (!host_folder) throw std::runtime_error("the folder cannot be created");
    auto db = std::make_unique<SQLite::Database>(file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->setBusyTimeout(kBusyTimeoutMs);
    // Registered before use and checked through POWER(2, 2) = 4 below, so a store whose pending
    // query cannot run never becomes ready.
    if (sqlite3_create_function_v2(db->getHandle(), "POWER", 2, SQLITE_UTF8, nullptr, Power, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot register POWER");
    }
    db->exec(kCreateTable);
    if (db->execAndGet("SELECT POWER(2, 2)").getDouble() != 4.0) throw std::runtime_error("POWER does not work");
    // WAL lets other processes read while one writes; FULL syncs each commit, so an inserted event
    // survives a crash.
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    // Set only after every step succeeded; on failure db_ stays null and the methods that test it
    // return false, 0 or nothing.
    db_ = std::move(db);
  } catch (const std::exception& e) {
    TransportLog(std::string("db init error:") + e.what() + ", path: " + file_.string(), kLogError);
    db_.reset();
    return false;
  }
  // UpdateRequestState always returns true, so Init's result depends only on opening the store.
  return UpdateRequestState();
}

bool RequestStorage::UpdateRequestState() {
  // The mutex is taken and the flags reset under the database's write lock: another
  // process that finds the mutex taken loads rows only after this reset, never before it
  // (a reset after its load would let this process load and send the same rows).
  bool in_transaction = false;
  try {
    db_->exec("BEGIN IMMEDIATE");
    in_transaction = true;
    // Kept for the life of the process, owned or not: while this process holds rows, no
    // later process may take it for the first one.
    switch (platform::CreateOrOpenNamedMutex(mutex_name_)) {
      // Another process holds the mutex and may hold rows, so their running flags stay as they
      // are.
      case platform::MutexResult::AlreadyExists:
        break;
      case platform::MutexResult::Failed:
        // Without the mutex we cannot tell whether another process holds rows; resetting
        // their flags could send them twice.
        TransportLog("UpdateRequestState: the store's mutex cannot be created, running flags left alone");
        break;
      case platform::MutexResult::Created:
        db_->exec("UPDATE brevox_events SET running = 0");
        break;
    }
    db_->exec("COMMIT");
  } catch (const std::exception& e) {
    TransportLog(std::string("UpdateRequestState db error:") + e.what());
    if (in_transaction) RollBack(*db_);
  }
  return true;
}

bool RequestStorage::InsertRequest(const StoredEvent& event, bool running, std::int64_t* id) {
  *id = 0;
  if (!db_) return false;
  try {
    SQLite::Statement insert(*db_,
                             "INSERT INTO brevox_events (event_code, priority, report_count, event_time, "
                             "event_content, last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    const std::string content = RecordToJson(event.record);
    insert.bind(1, event.event_code);
    insert.bind(2, event.priority);
    insert.bind(3, event.report_count);
    insert.bind(4, static_cast<std::int64_t>(event.event_time));
    // Bound as a blob; RecordFromJson reads it back through getString.
    insert.bind(5, content.data(), static_cast<int>(content.size()));
    insert.bind(6, 0);
    insert.bind(7, running ? 1 : 0);
    insert.exec();
    *id = db_->execAndGet("SELECT last_insert_rowid()").getInt64();
    return *id != 0;
  } catch (const std::exception& e) {
    TransportLog(std::string("InsertRequest db error:") + e.what());
    return false;
  }
}

bool RequestStorage::DeleteRequest(std::int64_t id) {
  if (!db_) return false;
  try {
    // exec returns the changed row count, so an unknown id gives 0 and false.
    return db_->exec("DELETE FROM brevox_events WHERE id=" + std::to_string(id)) == 1;
  } catch (const std::exception& e) {
    TransportLog(std::string("DeleteRequest db error:") + e.what());
    return false;
  }
}

bool RequestStorage::UpdateFailed(const StoredEvent& event, bool release) {
  if (!db_) return false;
  try {
    // The id is spliced in as a number while content stays bound; release adds a fourth
    // placeholder that clears running.
    const std::string sql =
        release ? "UPDATE brevox_events SET event_content = ?, report_count = ?, last_upload_failed_time = ?, "
                  "running = ? WHERE id=" + std::to_string(event.id)
                : "UPDATE brevox_events SET event_content = ?, report_count = ?, last_upload_failed_time = ? "
                  "WHERE id=" + std::to_string(event.id);
    SQLite::Statement update(*db_, sql);
    const std::string content = RecordToJson(event.record);
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, event.report_count);
    // Seconds, the unit PendingQuery compares against now_seconds.
    update.bind(3, static_cast<std::int64_t>(NowSeconds()));
    if (release) update.bind(4, 0);
    update.exec();
    return true;
  } catch (const std::exception& e) {
    TransportLog(std::string(release ? "MarkFailedAndRelease" : "MarkFailed") + " db error:" + e.what());
    return false;
  }
}

bool RequestStorage::MarkFailed(const StoredEvent& event) { return UpdateFailed(event, false); }

bool RequestStorage::MarkFailedAndRelease(const StoredEvent& event) { return UpdateFailed(event, true); }

std::int64_t RequestStorage::MakeRoom(std::size_t incoming) {
  if (!db_) return 0;
  bool in_transaction = false;
  try {
    db_->exec("BEGIN IMMEDIATE");
    in_transaction = true;
    const std::int64_t rows = db_->execAndGet("SELECT COUNT(*) FROM brevox_events").getInt64();
    // Every row counts against the bound, held or not: 1995 rows with 10 incoming gives excess 5.
    const std::int64_t excess = rows + static_cast<std::int64_t>(incoming) - kMaxRows;
    std::int64_t rows_dropped = 0;
    std::int64_t events_dropped = 0;
    if (excess > 0) {
      std::vector<std::int64_t> ids;
      {
        SQLite::Statement oldest(
            *db_, "SELECT id, event_content FROM brevox_events WHERE running = 0 ORDER BY id ASC LIMIT ?");
        oldest.bind(1, static_cast<std::int64_t>(excess));
        while (oldest.executeStep()) {
          ids.push_back(oldest.getColumn(0).getInt64());
          // Each dropped row counts itself plus what it carried: two rows, one with dropped_events
          // "3", give 5.
          ++events_dropped;
          // What this row carried for earlier drops is not lost with it.
          if (const auto record = RecordFromJson(oldest.getColumn(1).getString())) {
            if (const auto carried = record->find(kDroppedEventsKey); carried != record->end()) {
              events_dropped += DroppedCount(carried->second);
            }
          }
        }
      }
      SQLite::Statement remove(*db_, "DELETE FROM brevox_events WHERE id=?");
      for (std::int64_t id : ids) {
        remove.bind(1, static_cast<std::int64_t>(id));
        rows_dropped += remove.exec();
        remove.reset();
      }
    }
    db_->exec("COMMIT");
    in_transaction = false;
    if (rows_dropped > 0) {
      TransportLog("event store full: " + std::to_string(rows_dropped) + " oldest events dropped unsent, " +
                       std::to_string(events_dropped) + " in all since the last event that said so",
                   kLogWarn);
    }
    // If ids were read but no delete changed a row, nothing went, so the carried counts are not
    // reported.
    return rows_dropped > 0 ? events_dropped : 0;
  } catch (const std::exception& e) {
    TransportLog(std::string("MakeRoom db error:") + e.what(), kLogError);
    if (in_transaction) RollBack(*db_);
    return 0;
  }
}

std::string RequestStorage::PendingQuery(std::int64_t now_seconds) {
  // report_count - 3 + 1 is attempts minus 2: a row with 12 attempts waits more than 100 seconds
  // after its last failure, one under 10 attempts is eligible at once. Highest priority goes
  // first, then the oldest id. The LIMIT literal equals kLoadLimit and must change with it.
  return "SELECT * FROM brevox_events WHERE running = 0 AND ( report_count < 10 OR  ( " +
         std::to_string(now_seconds) +
         " - last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 )  ,  2  )  )  "
         "ORDER BY priority DESC , id ASC , report_count DESC  LIMIT 10";
}

std::vector<StoredEvent> RequestStorage::LoadPendingRequests() { return LoadPendingRequests(NowSeconds()); }

std::vector<StoredEvent> RequestStorage::LoadPendingRequests(std::int64_t now_seconds) {
  std::vector<StoredEvent> loaded;
  if (!db_) return loaded;
  bool in_transaction = false;
  try {
    // Immediate: the write lock up front, so two processes cannot both read a row as free
    // and both take it.
    db_->exec("BEGIN IMMEDIATE");
    in_transaction = true;
    std::vector<std::int64_t> damaged;
    {
      SQLite::Statement select(*db_, PendingQuery(now_seconds));
      while (select.executeStep()) {
        const std::int64_t id = select.getColumn(0).getInt64();
        // Columns are read by position in the table's declared order: 0 id through 5
        // event_content; 6 and 7 are not read.
        auto record = RecordFromJson(select.getColumn(5).getString());
        if (!record) {
          TransportLog("LoadPendingRequests json parse error");
          damaged.push_back(id);
          continue;
        }
        StoredEvent event;
        event.id = id;
        event.event_code = select.getColumn(1).getString();
        event.priority = select.getColumn(2).getInt();
        event.report_count = select.getColumn(3).getInt();
        event.event_time = select.getColumn(4).getInt64();
        event.record = std::move(*record);
        loaded.push_back(std::move(event));
      }
    }
    // Marked in the same transaction as the read, so the rows count as held only if the commit
    // succeeds.
    SQLite::Statement mark(*db_, "UPDATE brevox_events SET running=1 WHERE id=?");
    for (const StoredEvent& event : loaded) {
      mark.bind(1, static_cast<std::int64_t>(event.id));
      mark.exec();
      mark.reset();
    }
    // Deleted here, otherwise an unreadable row would come back in every later load.
    for (std::int64_t id : damaged) db_->exec("DELETE FROM brevox_events WHERE id=" + std::to_string(id));
    db_->exec("COMMIT");
    in_transaction = false;
  } catch (const std::exception& e) {
    TransportLog(std::string("LoadPendingRequests db error:") + e.what(), kLogError);
    if (in_transaction) RollBack(*db_);
    // Rolled back: none of these rows is marked, so none may be sent from memory.
    loaded.clear();
  }
  return loaded;
}

}  // namespace brevox
