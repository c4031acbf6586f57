/*
 * Implements a Windows-style registry on a SQLite database under the prefix root. Keys form a tree
 * in the keys table through parent ids, with the two hive roots as fixed rows 1 and 2; values sit
 * in the vals table by key id. Names are matched through an ASCII-lowercased lname column. Each
 * public call turns a hive and path into a Location, opens the shared store (creating the schema
 * on first use), begins a transaction and runs its work through InStore or OnKey. RegistryKey
 * keeps only a hive and a path, so every call looks the key up again.
 */
#include "platform/registry.h"

#include <sqlite3.h>

#include <system_error>

#include "platform/prefix.h"
#include "platform/registry_db.h"

namespace platform {
namespace {

using regdb::Connection;
using regdb::Statement;
using regdb::Transaction;

// The two hive roots are fixed rows; every other key hangs below one of them.
constexpr std::int64_t kLocalMachineRoot = 1;
constexpr std::int64_t kCurrentUserRoot = 2;
constexpr int kSchemaVersion = 1;

// Names compare case-insensitively. Only ASCII letters fold; other UTF-8 bytes compare as
// they are.
std::string Fold(std::string_view name) {
  // For example, "SOFTWARE\Ab" gives "software\ab"; bytes above 127 are left untouched.
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  // Folding never changes the length, so unequal sizes can be rejected without folding.
  return a.size() == b.size() && Fold(a) == Fold(b);
}

// Splits a key path into its components. Empty (the hive root) is allowed; a leading
// backslash, an empty component or a NUL is not; one trailing backslash is tolerated.
std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
  // For example, "A\B\" gives A and B, "A\\B" fails on its empty component, and "" gives no
  // components.
  if (!path.empty() && path.front() == '\\') return std::nullopt;
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.find('\0') != std::string_view::npos) return std::nullopt;
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Starting at `from` drops the hidden components, so an HKCR key is returned without its
// SOFTWARE\Classes prefix.
std::string JoinPath(const std::vector<std::string>& parts, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '\\';
    out += parts[i];
  }
  return out;
}

// Where a (hive, path) pair lives in the store: its root row and the components below it.
// HKCR is HKLM\SOFTWARE\Classes, so two components are put in front.
struct Location {
  std::int64_t root = kLocalMachineRoot;
  std::vector<std::string> parts;
  std::size_t hidden = 0;  // leading components that are not part of the caller's path
};

// For example, (ClassesRoot, "CLSID\x") gives root 1, parts SOFTWARE, Classes, CLSID, x and hidden
// 2. An unknown hive or a bad path gives nullopt.
std::optional<Location> Locate(Hive hive, std::string_view path) {
  auto parts = SplitPath(path);
  if (!parts) return std::nullopt;
  Location loc;
  switch (hive) {
    case Hive::LocalMachine: loc.root = kLocalMachineRoot; break;
    case Hive::CurrentUser: loc.root = kCurrentUserRoot; break;
    case Hive::ClassesRoot:
      loc.root = kLocalMachineRoot;
      loc.parts = {"SOFTWARE", "Classes"};
      loc.hidden = 2;
      break;
    default: return std::nullopt;
  }
  loc.parts.insert(loc.parts.end(), parts->begin(), parts->end());
  return loc;
}

// A quick read outside any transaction returns early when the store is up to date. Otherwise the
// version is checked again under a write transaction, so a store another process set up meanwhile
// is not set up twice. INSERT OR IGNORE keeps the root rows at ids 1 and 2.
bool EnsureSchema(Connection& conn) {
  {
    Statement version(conn.handle(), "PRAGMA user_version");
    if (version.Step() == SQLITE_ROW && version.ColumnInt(0) == kSchemaVersion) return true;
  }
  Transaction tx(conn, Transaction::Kind::Write);
  if (!tx.ok()) return false;
  {
    // Another process may have set the store up while this one waited for the lock.
    Statement version(conn.handle(), "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) return false;
    const auto current = version.ColumnInt(0);
    if (current == kSchemaVersion) return true;
    if (current != 0) return false;  // a layout this build does not know
  }
  const bool created =
      conn.Exec(
          "CREATE TABLE IF NOT EXISTS keys("
          " id INTEGER PRIMARY KEY,"
          " parent INTEGER NOT NULL,"
          " name TEXT NOT NULL,"
          " lname TEXT NOT NULL);"
          "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, lname);"
          "CREATE TABLE IF NOT EXISTS vals("
          " key_id INTEGER NOT NULL,"
          " name TEXT NOT NULL,"
          " lname TEXT NOT NULL,"
          " type INTEGER NOT NULL,"
          " data BLOB);"
          "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key_id, lname);"
          "INSERT OR IGNORE INTO keys(id, parent, name, lname) VALUES"
          " (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
          " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user');"
          "PRAGMA user_version=1;");
  return created && tx.Commit();
}

// Creates the prefix root folder if needed and fails when it is not a folder; the lease comes from
// regdb::SharedConnection, with EnsureSchema as its setup step.
std::optional<regdb::SharedConnection::Lease> OpenStore() {
  const std::filesystem::path root = PrefixRoot();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec || !std::filesystem::is_directory(root, ec)) return std::nullopt;
  return regdb::SharedConnection::Acquire(root / "registry.db", EnsureSchema);
}

struct FoundKey {
  std::int64_t id = 0;
  std::vector<std::string> stored;  // component names with their stored case
};

// Walks down from the root row one component at a time, matching the parent id and the folded
// name; the first missing component gives nullopt. `stored` collects each name in the case it was
// created with, so callers get the canonical case.
std::optional<FoundKey> FindKey(Connection& conn, const Location& loc) {
  FoundKey found{loc.root, {}};
  Statement find(conn.handle(), "SELECT id, name FROM keys WHERE parent = ?1 AND lname = ?2");
  if (!find.ok()) return std::nullopt;
  for (const std::string& part : loc.parts) {
    // One prepared statement is reset and rebound for each component.
    find.Reset();
    find.BindInt(1, found.id);
    find.BindText(2, Fold(part));
    if (find.Step() != SQLITE_ROW) return std::nullopt;
    found.id = find.ColumnInt(0);
    found.stored.push_back(find.ColumnText(1));
  }
  return found;
}

// Creates the missing components; the caller holds a write transaction.
std::optional<FoundKey> FindOrCreateKey(Connection& conn, const Location& loc) {
  FoundKey found{loc.root, {}};
  Statement find(conn.handle(), "SELECT id, name FROM keys WHERE parent = ?1 AND lname = ?2");
  Statement insert(conn.handle(), "INSERT INTO keys(parent, name, lname) VALUES (?1, ?2, ?3)");
  if (!find.ok() || !insert.ok()) return std::nullopt;
  for (const std::string& part : loc.parts) {
    find.Reset();
    find.BindInt(1, found.id);
    find.BindText(2, Fold(part));
    const int rc = find.Step();
    if (rc == SQLITE_ROW) {
      found.id = find.ColumnInt(0);
      found.stored.push_back(find.ColumnText(1));
      continue;
    }
    // Any result other than no-row is a database error, not a missing component.
    if (rc != SQLITE_DONE) return std::nullopt;
    insert.Reset();
    insert.BindInt(1, found.id);
    insert.BindText(2, part);
    insert.BindText(3, Fold(part));
    if (insert.Step() != SQLITE_DONE) return std::nullopt;
    // The new row's id becomes the parent of the next component. The name keeps the caller's case.
    found.id = conn.LastInsertId();
    found.stored.push_back(part);
  }
  return found;
}

// Builds a value from its stored type. The two string types go to text, Dword and Qword go to
// number (the stored 64-bit integer read as unsigned), and Binary and None go to bytes. A type
// number outside these six gives nullopt, and Values skips such rows.
std::optional<RegValue> ReadValue(const Statement& row, int name_col, int type_col, int data_col) {
  RegValue value;
  value.name = row.ColumnText(name_col);
  const auto type = row.ColumnInt(type_col);
  switch (type) {
    case static_cast<std::int64_t>(RegType::Sz):
    case static_cast<std::int64_t>(RegType::ExpandSz):
      value.type = static_cast<RegType>(type);
      value.text = row.ColumnText(data_col);
      break;
    case static_cast<std::int64_t>(RegType::Dword):
    case static_cast<std::int64_t>(RegType::Qword):
      value.type = static_cast<RegType>(type);
      value.number = static_cast<std::uint64_t>(row.ColumnInt(data_col));
      break;
    case static_cast<std::int64_t>(RegType::Binary):
    case static_cast<std::int64_t>(RegType::None):
      value.type = static_cast<RegType>(type);
      value.bytes = row.ColumnBytes(data_col);
      break;
    default:
      return std::nullopt;
  }
  return value;
}

// Only Dword is range-checked, so its number must fit 32 bits; 0x100000000 is refused. A type
// outside the enumerators gives false.
bool ValidValue(const RegValue& value) {
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
    case RegType::Binary:
    case RegType::None:
    case RegType::Qword:
      return true;
    case RegType::Dword:
      return value.number <= 0xFFFFFFFFull;
  }
  return false;
}

// Runs `fn(conn, tx, loc)` inside a transaction of `kind`; `failed` when the path is
// bad or the store cannot be used.
template <typename T, typename Fn>
T InStore(Hive hive, std::string_view path, Transaction::Kind kind, T failed, Fn&& fn) {
  // A bad hive or path fails before the store is opened.
  auto loc = Locate(hive, path);
  if (!loc) return failed;
  auto store = OpenStore();
  if (!store) return failed;
  Transaction tx(store->conn(), kind);
  if (!tx.ok()) {
    store->Discard();  // a connection that cannot begin is not reused
    return failed;
  }
  // The writers in this file call tx.Commit inside fn; readers leave the transaction uncommitted.
  return fn(store->conn(), tx, *loc);
}

// As InStore, with `fn(conn, tx, key, loc)` run only on a key that exists.
template <typename T, typename Fn>
T OnKey(Hive hive, std::string_view path, Transaction::Kind kind, T failed, Fn&& fn) {
  // A missing key gives `failed`, so reads and writes on an absent key fail rather than create it.
  return InStore(hive, path, kind, failed, [&](Connection& conn, Transaction& tx, const Location& loc) -> T {
    auto key = FindKey(conn, loc);
    if (!key) return failed;
    return fn(conn, tx, *key, loc);
  });
}

}  // namespace

// Accepts the short and long names in any ASCII case, such as "hkcu" or "HKEY_Current_User".
std::optional<Hive> ParseHive(std::string_view name) {
  if (EqualsFolded(name, "HKLM") || EqualsFolded(name, "HKEY_LOCAL_MACHINE")) return Hive::LocalMachine;
  if (EqualsFolded(name, "HKCU") || EqualsFolded(name, "HKEY_CURRENT_USER")) return Hive::CurrentUser;
  if (EqualsFolded(name, "HKCR") || EqualsFolded(name, "HKEY_CLASSES_ROOT")) return Hive::ClassesRoot;
  return std::nullopt;
}

// Matches against the names RegTypeName returns, so "reg_dword" gives Dword.
std::optional<RegType> ParseRegType(std::string_view name) {
  for (RegType t : {RegType::None, RegType::Sz, RegType::ExpandSz, RegType::Binary, RegType::Dword, RegType::Qword})
    if (EqualsFolded(name, RegTypeName(t))) return t;
  return std::nullopt;
}

const char* RegTypeName(RegType type) {
  switch (type) {
    case RegType::None: return "REG_NONE";
    case RegType::Sz: return "REG_SZ";
    case RegType::ExpandSz: return "REG_EXPAND_SZ";
    case RegType::Binary: return "REG_BINARY";
    case RegType::Dword: return "REG_DWORD";
    case RegType::Qword: return "REG_QWORD";
  }
  // Reached only for a value outside the enumerators.
  return "REG_NONE";
}

// The returned key carries its stored component case and no hidden HKCR prefix; opening never
// creates anything.
std::optional<RegistryKey> RegistryKey::Open(Hive hive, std::string_view path) {
  return OnKey(hive, path, Transaction::Kind::Read, std::optional<RegistryKey>(),
               [&](Connection&, Transaction&, const FoundKey& key, const Location& loc) -> std::optional<RegistryKey> {
                 return RegistryKey(hive, JoinPath(key.stored, loc.hidden));
               });
}

// Creates every missing component in one write transaction. Existing components keep their stored
// case, and new ones take the caller's case.
std::optional<RegistryKey> RegistryKey::Create(Hive hive, std::string_view path) {
  return InStore(hive, path, Transaction::Kind::Write, std::optional<RegistryKey>(),
                 [&](Connection& conn, Transaction& tx, const Location& loc) -> std::optional<RegistryKey> {
                   auto found = FindOrCreateKey(conn, loc);
                   if (!found || !tx.Commit()) return std::nullopt;
                   return RegistryKey(hive, JoinPath(found->stored, loc.hidden));
                 });
}

// The key is found again by path on every call, so a key deleted or recreated since it was opened
// is seen as it is now.
std::optional<RegValue> RegistryKey::Get(std::string_view name) const {
  return OnKey(hive_, path_, Transaction::Kind::Read, std::optional<RegValue>(),
               [&](Connection& conn, Transaction&, const FoundKey& key, const Location&) -> std::optional<RegValue> {
                 Statement get(conn.handle(), "SELECT name, type, data FROM vals WHERE key_id = ?1 AND lname = ?2");
                 get.BindInt(1, key.id);
                 get.BindText(2, Fold(name));
                 if (get.Step() != SQLITE_ROW) return std::nullopt;
                 return ReadValue(get, 0, 1, 2);
               });
}

std::optional<std::int64_t> RegistryKey::GetQword(std::string_view name) const {
  auto value = Get(name);
  if (!value || value->type != RegType::Qword) return std::nullopt;
  // The stored unsigned number is read back as signed, so a value written by SetQword(-1) returns
  // -1.
  return static_cast<std::int64_t>(value->number);
}

std::optional<std::string> RegistryKey::GetText(std::string_view name) const {
  auto value = Get(name);
  if (!value || (value->type != RegType::Sz && value->type != RegType::ExpandSz)) return std::nullopt;
  return value->text;
}

bool RegistryKey::Set(const RegValue& value) {
  // An invalid value is refused before the store is opened.
  if (!ValidValue(value)) return false;
  // A key deleted since it was opened stays deleted, as with a handle to a removed key.
  return OnKey(hive_, path_, Transaction::Kind::Write, false,
               [&](Connection& conn, Transaction& tx, const FoundKey& key, const Location&) {
                 // An existing value keeps the name case it was created with.
                 Statement put(conn.handle(),
                               "INSERT INTO vals(key_id, name, lname, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
                               " ON CONFLICT(key_id, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
                 put.BindInt(1, key.id);
                 put.BindText(2, value.name);
                 put.BindText(3, Fold(value.name));
                 put.BindInt(4, static_cast<std::int64_t>(value.type));
                 // Strings and byte arrays are bound as blobs with their exact size.
                 switch (value.type) {
                   case RegType::Sz:
                   case RegType::ExpandSz:
                     put.BindBlob(5, value.text.data(), value.text.size());
                     break;
                   case RegType::Dword:
                   case RegType::Qword:
                     // Stored as a signed 64-bit integer; ReadValue casts it back to unsigned, so
                     // all 64 bits are kept.
                     put.BindInt(5, static_cast<std::int64_t>(value.number));
                     break;
                   case RegType::Binary:
                   case RegType::None:
                     put.BindBlob(5, value.bytes.data(), value.bytes.size());
                     break;
                 }
                 return put.Step() == SQLITE_DONE && tx.Commit();
               });
}

bool RegistryKey::SetQword(std::string_view name, std::int64_t value) {
  RegValue v;
  v.name = std::string(name);
  v.type = RegType::Qword;
  // For example, -1 becomes 0xFFFFFFFFFFFFFFFF here, and GetQword turns it back into -1.
  v.number = static_cast<std::uint64_t>(value);
  return Set(v);
}

bool RegistryKey::SetText(std::string_view name, std::string_view value) {
  RegValue v;
  v.name = std::string(name);
  v.type = RegType::Sz;
  v.text = std::string(value);
  return Set(v);
}

bool RegistryKey::DeleteValue(std::string_view name) {
  return OnKey(hive_, path_, Transaction::Kind::Write, false,
               [&](Connection& conn, Transaction& tx, const FoundKey& key, const Location&) {
                 Statement del(conn.handle(), "DELETE FROM vals WHERE key_id = ?1 AND lname = ?2");
                 del.BindInt(1, key.id);
                 del.BindText(2, Fold(name));
                 // Zero changed rows means no such value existed; that counts as failure and
                 // nothing is committed.
                 return del.Step() == SQLITE_DONE && conn.Changes() != 0 && tx.Commit();
               });
}

std::vector<std::string> RegistryKey::SubKeys() const {
  return OnKey(hive_, path_, Transaction::Kind::Read, std::vector<std::string>(),
               [&](Connection& conn, Transaction&, const FoundKey& key, const Location&) {
                 std::vector<std::string> out;
                 // Sorted by folded name, so subkeys list alphabetically regardless of case.
                 Statement list(conn.handle(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY lname");
                 list.BindInt(1, key.id);
                 while (list.Step() == SQLITE_ROW) out.push_back(list.ColumnText(0));
                 return out;
               });
}

std::vector<RegValue> RegistryKey::Values() const {
  return OnKey(hive_, path_, Transaction::Kind::Read, std::vector<RegValue>(),
               [&](Connection& conn, Transaction&, const FoundKey& key, const Location&) {
                 std::vector<RegValue> out;
                 // Creation order, as the values of a key enumerate.
                 Statement list(conn.handle(), "SELECT name, type, data FROM vals WHERE key_id = ?1 ORDER BY rowid");
                 list.BindInt(1, key.id);
                 while (list.Step() == SQLITE_ROW)
                   if (auto value = ReadValue(list, 0, 1, 2)) out.push_back(std::move(*value));
                 return out;
               });
}

// Deletes the key, every key below it and all their values in one write transaction. A missing key
// or a hive root gives false.
bool DeleteKeyTree(Hive hive, std::string_view path) {
  return OnKey(hive, path, Transaction::Kind::Write, false,
               [&](Connection& conn, Transaction& tx, const FoundKey& key, const Location& loc) {
                 // A hive root (and HKCR itself) is never deleted.
                 if (loc.parts.size() == loc.hidden) return false;
                 // Values first: the recursive walk below needs the key rows still in place.
                 static constexpr const char* kSteps[] = {
                     "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
                     " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
                     " DELETE FROM vals WHERE key_id IN (SELECT id FROM tree)",
                     "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
                     " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
                     " DELETE FROM keys WHERE id IN (SELECT id FROM tree)",
                 };
                 // Each step walks the subtree from the key through parent links; a failing step
                 // returns before the commit.
                 for (const char* sql : kSteps) {
                   Statement step(conn.handle(), sql);
                   step.BindInt(1, key.id);
                   if (step.Step() != SQLITE_DONE) return false;
                 }
                 return tx.Commit();
               });
}

}  // namespace platform
