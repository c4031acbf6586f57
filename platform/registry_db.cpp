#include "platform/registry_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform::regdb {

namespace {

// Several processes share the file; a writer may wait for another's transaction. The
// wait is long on purpose: a lost registry write is worse than a slow one.
constexpr int kBusyTimeoutMs = 60000;

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::BindInt(int index, std::int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
}

void Statement::BindText(int index, std::string_view value) {
  if (stmt_) sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::BindBlob(int index, const void* data, std::size_t size) {
  if (!stmt_) return;
  // A zero-length blob must stay a blob, not become NULL.
  if (size == 0) sqlite3_bind_zeroblob(stmt_, index, 0);
  else sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
}

void Statement::BindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

void Statement::Reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnType(int col) const { return sqlite3_column_type(stmt_, col); }

std::int64_t Statement::ColumnInt(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Statement::ColumnText(int col) const {
  const void* data = sqlite3_column_blob(stmt_, col);
  const int size = sqlite3_column_bytes(stmt_, col);
  if (!data || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::ColumnBytes(int col) const {
  const void* data = sqlite3_column_blob(stmt_, col);
  const int size = sqlite3_column_bytes(stmt_, col);
  if (!data || size <= 0) return {};
  const auto* p = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(p, p + size);
}

std::unique_ptr<Connection> Connection::Open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Connection> conn(new Connection(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);

  // Switching a fresh file to WAL needs an exclusive lock that the busy handler does not
  // always wait for, so retry for a while when another process holds the file.
  bool wal = false;
  for (int attempt = 0; attempt < 600 && !wal; ++attempt) {
    Statement mode(db, "PRAGMA journal_mode=WAL");
    const int rc = mode.Step();
    if (rc == SQLITE_ROW) {
      wal = mode.ColumnText(0) == "wal";
      if (!wal) break;  // a file system without shared memory: stay in rollback mode
    } else if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      return nullptr;
    }
  }
  if (!conn->Exec("PRAGMA synchronous=NORMAL")) return nullptr;
  return conn;
}

Connection::~Connection() { sqlite3_close(db_); }

bool Connection::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::int64_t Connection::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Connection::Changes() const { return sqlite3_changes(db_); }

namespace {

struct Cached {
  std::mutex mutex;
  std::unique_ptr<Connection> conn;
  std::filesystem::path file;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;
};

Cached& Cache() {
  static Cached* cache = new Cached;  // never destroyed: usable until the process ends
  return *cache;
}

void DropCached(Cached& cache) {
  // A connection inherited through fork belongs to the parent: closing it here would
  // release the parent's file locks, so it is left alone.
  if (cache.pid != ::getpid()) (void)cache.conn.release();
  cache.conn.reset();
}

}  // namespace

void SharedConnection::Lease::Discard() {
  Cached& cache = Cache();
  DropCached(cache);
  conn_ = nullptr;
}

std::optional<SharedConnection::Lease> SharedConnection::Acquire(const std::filesystem::path& file,
                                                                 bool (*setup)(Connection&)) {
  Cached& cache = Cache();
  std::unique_lock<std::mutex> lock(cache.mutex);
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  if (cache.conn) {
    const bool same = cache.pid == ::getpid() && cache.file == file && exists && st.st_dev == cache.dev &&
                      st.st_ino == cache.ino && sqlite3_get_autocommit(cache.conn->handle()) != 0;
    if (same) return Lease(std::move(lock), cache.conn.get());
    DropCached(cache);
  }
  auto conn = Connection::Open(file);
  if (!conn || !setup(*conn) || ::stat(file.c_str(), &st) != 0) return std::nullopt;
  cache.conn = std::move(conn);
  cache.file = file;
  cache.dev = st.st_dev;
  cache.ino = st.st_ino;
  cache.pid = ::getpid();
  return Lease(std::move(lock), cache.conn.get());
}

Transaction::Transaction(Connection& conn, Kind kind) : conn_(conn) {
  active_ = conn_.Exec(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  if (active_) conn_.Exec("ROLLBACK");
}

bool Transaction::Commit() {
  if (!active_) return false;
  if (!conn_.Exec("COMMIT")) return false;  // the destructor rolls back
  active_ = false;
  return true;
}

}  // namespace platform::regdb
