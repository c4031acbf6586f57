#include "common/data/database.h"

#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>

#include "common/base/product_settings.h"
#include "platform/paths.h"

namespace config_table {

namespace {

constexpr int kUserFolderDb = 4;
// Another connection holding the write lock is waited for this long, so writers on
// other threads and processes take turns instead of failing at once.
constexpr int kBusyTimeoutMs = 2000;

}  // namespace

DatabasePtr OpenDatabase(std::string_view path, std::string_view table_statement) {
  const auto host = platform::ToHostPath(path);
  if (!host) return nullptr;
  std::error_code ec;
  std::filesystem::create_directories(host->parent_path(), ec);
  try {
    auto database =
        std::make_shared<SQLite::Database>(host->string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database->setBusyTimeout(kBusyTimeoutMs);
    database->exec(std::string(table_statement));
    database->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return database;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string DatabasePath(std::string_view file_name) {
  return base::ProductSettings::Get().UserFolder(kUserFolderDb) + "\\" + std::string(file_name);
}

}  // namespace config_table
