/*
 * Keeps key/value records in the configs table through a connection opened once in the
 * constructor. When a record's encrypt flag is set, Set encrypts its json_data with XXTEA under a
 * key taken from the device id and stores it as Base64; Get reverses that. The value column is
 * always stored as given. Every database error is caught and reported as false or nullopt, and a
 * missing connection makes every call a no-op.
 */
#include "common/data/config_table.h"

#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "common/data/base64.h"
#include "common/data/xxtea.h"

namespace config_table {

ConfigTable::ConfigTable(std::string_view path, std::string device_id)
    : database_(OpenDatabase(path, kConfigsStatement)), device_id_(std::move(device_id)) {}

ConfigTable::~ConfigTable() = default;

bool ConfigTable::Set(const ConfigRecord& record) {
  if (!database_) return false;
  // A copy, so encrypting does not alter the caller's record.
  std::string json_data = record.json_data;
  if (record.encrypt) {
    // No identifier, no key: an all-zero key would only look like protection.
    if (device_id_.empty()) return false;
    json_data = Base64Encode(XxteaEncrypt(json_data, XxteaKeyFrom(device_id_)));
  }
  try {
    // REPLACE on the unique key column removes any older row with that key before inserting, so a
    // key has at most one row.
    SQLite::Statement statement(*database_, "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)");
    statement.bind(1, record.key);
    statement.bind(2, record.value);
    // The flag is stored as 0 or 1; RecordFromRow reads any nonzero value as set.
    statement.bind(3, record.encrypt ? 1 : 0);
    statement.bind(4, json_data);
    statement.exec();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<ConfigRecord> ConfigTable::Get(const std::string& key) {
  if (!database_ || key.empty()) return std::nullopt;
  std::optional<ConfigRecord> record;
  try {
    SQLite::Statement query(*database_, "SELECT * FROM configs where key=?");
    query.bind(1, key);
    if (!query.executeStep()) return std::nullopt;
    // Only the first matching row is read; the unique key means there is at most one.
    record = RecordFromRow(query);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (record->encrypt) {
    // A row whose json_data does not decrypt is not a record we can give out.
    if (device_id_.empty()) return std::nullopt;
    const auto bytes = Base64Decode(record->json_data);
    // A Base64 failure skips decryption; either failure gives nullopt rather than the stored
    // ciphertext.
    const auto plain = bytes ? XxteaDecrypt(*bytes, XxteaKeyFrom(device_id_)) : std::nullopt;
    if (!plain) return std::nullopt;
    record->json_data = *plain;
  }
  return record;
}

void ConfigTable::Delete(const std::string& key) {
  if (!database_ || key.empty()) return;
  try {
    SQLite::Statement statement(*database_, "DELETE FROM configs where key=?");
    statement.bind(1, key);
    statement.exec();
  } catch (const std::exception&) {
  }
}

ConfigRecord ConfigTable::RecordFromRow(SQLite::Statement& row) {
  ConfigRecord record;
  // Column 0 is the id of "SELECT *", so key, value, encrypt and json_data are columns 1 to 4 in
  // the schema's order.
  record.key = row.getColumn(1).getString();
  record.value = row.getColumn(2).getString();
  record.encrypt = row.getColumn(3).getInt64() != 0;
  record.json_data = row.getColumn(4).getString();
  return record;
}

}  // namespace config_table
