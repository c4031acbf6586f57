#pragma once
// The key/value table "configs" of "Configs.db" (and of "OTable.db"). Opened when the
// object is made; without a database every write fails, every read finds nothing.

#include <optional>
#include <string>
#include <string_view>

#include "common/data/database.h"

namespace SQLite {
class Statement;
}

namespace config_table {

struct ConfigRecord {
  std::string key;
  std::string value;
  bool encrypt = false;
  std::string json_data;  // kept XXTEA-encrypted and Base64-encoded when encrypt is set

  bool operator==(const ConfigRecord&) const = default;
};

class ConfigTable {
 public:
  // `path`: Windows path of the file. `device_id`: the analytics device identifier whose
  // first 16 bytes are the key of encrypted json_data; without one, encrypted records
  // can be neither written nor read.
  explicit ConfigTable(std::string_view path, std::string device_id = {});
  virtual ~ConfigTable();
  ConfigTable(const ConfigTable&) = delete;
  ConfigTable& operator=(const ConfigTable&) = delete;

  // Inserts or replaces the record of its key. False without a database or on any error.
  bool Set(const ConfigRecord& record);
  // Nothing for an empty key, without a database, or on any error.
  std::optional<ConfigRecord> Get(const std::string& key);
  void Delete(const std::string& key);

  bool IsOpen() const { return static_cast<bool>(database_); }

 protected:
  // The current row of "SELECT * FROM configs" as a record (json_data as stored).
  virtual ConfigRecord RecordFromRow(SQLite::Statement& row);

 private:
  DatabasePtr database_;
  std::string device_id_;
};

}  // namespace config_table
