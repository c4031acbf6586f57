#include "common/data/database.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "platform/paths.h"

namespace config_table {

namespace {

constexpr int kUserFolderDb = 4;
// Another connection holding the write lock is waited for this long, so writers on
// other threads and processes take turns instead of failing at once.
constexpr int kBusyTimeoutMs = 2000;

// The file or a companion SQLite keeps beside it that is a symbolic link (empty when none).
// A link there would have the table written wherever it points, even outside the prefix.
std::string LinkInPlaceOf(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path path = file;
    path += suffix;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path.string();
  }
  return {};
}

}  // namespace

DatabasePtr OpenDatabase(std::string_view path, std::string_view table_statement) {
  const auto host = platform::ToHostPath(path);
  if (!host) return nullptr;
  if (const std::string link = LinkInPlaceOf(*host); !link.empty()) {
    LOG("local table {} refused: {} is a symbolic link", path, link);
    return nullptr;
  }
  std::error_code ec;
  std::filesystem::create_directories(host->parent_path(), ec);
  try {
    // NOFOLLOW also holds for a link made after the check above.
    auto database = std::make_shared<SQLite::Database>(
        host->string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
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
