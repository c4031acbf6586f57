#pragma once
// The event store: every event from the moment the transport takes it over until the
// report service has acknowledged it, in one SQLite table. Events left undelivered survive
// the process and go out with a later run, under a retry back-off the store expresses in
// SQL. Used only from the transport manager's thread.
//
// The "running" column marks rows a live process holds in memory. The named mutex
// "TBrevoxClient_" + app key marks a process that owns those flags: the first process
// (no other holder) resets every flag at start, so rows a crashed process held become
// eligible again; a later process sharing the file leaves them alone. Every process keeps
// the mutex, or a handle to it, until it ends: the mutex exists while any of them lives,
// not only while the first does.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/report_packages.h"

namespace SQLite {
class Database;
}

namespace brevox {

// One stored event as the store reads and writes it.
struct StoredEvent {
  std::int64_t id = 0;  // 0 until inserted
  std::string event_code;
  std::int32_t priority = 0;
  std::int32_t report_count = 0;  // attempts made so far
  std::int64_t event_time = 0;    // milliseconds since 1970
  Record record;
};

class RequestStorage {
 public:
  RequestStorage();
  ~RequestStorage();
  RequestStorage(const RequestStorage&) = delete;
  RequestStorage& operator=(const RequestStorage&) = delete;

  // Opens (creating) "bc_<app_key>_0e.db" in `folder`, a Windows path (the roaming
  // application-data folder's "Morlune\brevox" when empty; a missing folder is created),
  // prepares the table, then UpdateRequestState. False, logged as "db init error:...",
  // when the file cannot be opened.
  bool Init(const std::string& folder, const std::string& app_key);

  // Takes the named mutex (or a handle to it); when it did not exist, every row's running
  // flag is reset.
  // Both happen under the database's write lock, so no other process loads in between.
  bool UpdateRequestState();

  // Inserts the event; *id is the new row id. False when the row or its id is missing.
  bool InsertRequest(const StoredEvent& event, bool running, std::int64_t* id);
  // True when exactly one row went.
  bool DeleteRequest(std::int64_t id);
  // Stores a failed attempt: fresh content, the count and the failure time; the row stays
  // held (running 1).
  bool MarkFailed(const StoredEvent& event);
  // The same, and the row goes back to the store (running 0).
  bool MarkFailedAndRelease(const StoredEvent& event);

  // Keeps the store within kMaxRows before `incoming` new rows go in: the oldest rows no
  // process holds (running 0) are deleted, logged as "event store full: ...". Returns how
  // many events are gone, counting those that dropped rows had themselves recorded under
  // kDroppedEventsKey, so the caller can pass the whole count on with the next event.
  std::int64_t MakeRoom(std::size_t incoming);

  // Up to kLoadLimit eligible rows by priority, then id, each marked running in the same
  // transaction. A row whose content is not a JSON object of strings can never be sent;
  // it is deleted, logged as "LoadPendingRequests json parse error". On a database error
  // nothing is loaded and nothing is marked.
  std::vector<StoredEvent> LoadPendingRequests();
  std::vector<StoredEvent> LoadPendingRequests(std::int64_t now_seconds);

  // The selection of eligible rows at `now_seconds`: fewer than 10 attempts, or more than
  // (attempts - 2)^2 seconds since the last failure.
  static std::string PendingQuery(std::int64_t now_seconds);

  static constexpr int kLoadLimit = 10;
  // The store's bound while the service cannot be reached: a few kilobytes an event, so a
  // few megabytes at most.
  static constexpr std::int64_t kMaxRows = 2000;

  const std::filesystem::path& file() const { return file_; }
  bool ready() const { return db_ != nullptr; }

 private:
  bool UpdateFailed(const StoredEvent& event, bool release);

  std::unique_ptr<SQLite::Database> db_;
  std::filesystem::path file_;
  std::string mutex_name_;
};

// The record field of an event that tells how many older events the store dropped, unsent,
// to stay within its bound since the last event that told it. Absent when none were.
inline constexpr const char* kDroppedEventsKey = "dropped_events";

// The file name of the store of `app_key`: "bc_" + app key + "_0e.db".
std::string StoreFileName(const std::string& app_key);

// A record as the store keeps it: compact JSON, keys in order, all values strings.
std::string RecordToJson(const Record& record);
// nullopt unless `text` is a JSON object whose members are all strings.
std::optional<Record> RecordFromJson(const std::string& text);

}  // namespace brevox
