#pragma once
// The small SQLite files of the product's per-user "db" folder. Each use opens its own
// connection; a file that cannot be opened gives no connection and its table goes inert.

#include <memory>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace config_table {

using DatabasePtr = std::shared_ptr<SQLite::Database>;

inline constexpr std::string_view kConfigsStatement =
    "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) unique,value "
    "TEXT,encrypt int,json_data TEXT)";
inline constexpr std::string_view kInstallStatesStatement =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

inline constexpr std::string_view kConfigsFile = "Configs.db";
inline constexpr std::string_view kOemFile = "OTable.db";
inline constexpr std::string_view kInstallStatesFile = "install_states.db";

// Opens (creating it and its folder when missing) the file at a Windows path of the
// prefix, runs the table statement and switches the file to WAL with full sync. Empty
// when the path cannot be mapped or any of it fails (unwritable folder, corrupt file).
// A symbolic link in place of the file or of its -wal, -shm or -journal companion is
// never followed: the table is then refused with a log line.
DatabasePtr OpenDatabase(std::string_view path, std::string_view table_statement);

// The Windows path of a file in the per-user "db" folder.
std::string DatabasePath(std::string_view file_name);

}  // namespace config_table
