#pragma once
// A thin RAII layer over the SQLite C API for the registry store: one connection per
// operation, prepared statements with bound parameters only, and transactions that roll
// back unless committed. Nothing here throws.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regdb {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  void BindInt(int index, std::int64_t value);
  void BindText(int index, std::string_view value);
  void BindBlob(int index, const void* data, std::size_t size);
  void BindNull(int index);
  // SQLITE_ROW, SQLITE_DONE or an error code (also when the statement did not prepare).
  int Step();
  void Reset();

  int ColumnType(int col) const;
  std::int64_t ColumnInt(int col) const;
  std::string ColumnText(int col) const;  // TEXT or BLOB bytes as they are
  std::vector<std::uint8_t> ColumnBytes(int col) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Opens (creating when missing) the database file in WAL mode with a busy timeout.
  // nullptr when the file cannot be opened or set up.
  static std::unique_ptr<Connection> Open(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  bool Exec(const char* sql);
  std::int64_t LastInsertId() const;
  int Changes() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The process's connection to one database file, reused across operations: opening and
// closing the last connection of a WAL database costs a checkpoint or a log recovery each
// time. The lease holds a process-wide lock, so one operation at a time uses it. The
// connection is replaced when the path changes, when the file on disk was replaced or
// removed, after a fork, and after a failed operation.
class SharedConnection {
 public:
  class Lease {
   public:
    Connection& conn() { return *conn_; }
    // The operation failed in a way that may have left the connection unusable.
    void Discard();

   private:
    friend class SharedConnection;
    Lease(std::unique_lock<std::mutex> lock, Connection* conn) : lock_(std::move(lock)), conn_(conn) {}
    std::unique_lock<std::mutex> lock_;
    Connection* conn_;
  };

  // `setup` runs once on each newly opened connection (schema checks); a false result
  // makes the acquisition fail.
  static std::optional<Lease> Acquire(const std::filesystem::path& file, bool (*setup)(Connection&));
};

class Transaction {
 public:
  enum class Kind { Read, Write };
  // Write transactions take the write lock at once (BEGIN IMMEDIATE), so a writer never
  // has to upgrade a read snapshot and fail with a busy error mid-way.
  Transaction(Connection& conn, Kind kind);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool ok() const { return active_; }
  bool Commit();

 private:
  Connection& conn_;
  bool active_ = false;
};

}  // namespace platform::regdb
