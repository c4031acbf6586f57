/*
 * Stores each package's install state as one row of install_states.db. The text must parse as a
 * JSON object within the depth limit. It is then stored compactly with its keys in their original
 * order, through a connection opened for this call and closed when it ends.
 */
#include "common/data/install_state_table.h"

#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "common/base/log.h"
#include "common/data/database.h"
#include "platform/json_read.h"

namespace config_table {

InstallStateTable::InstallStateTable() : InstallStateTable(DatabasePath(kInstallStatesFile)) {}

InstallStateTable::InstallStateTable(std::string path) : path_(std::move(path)) {}

bool InstallStateTable::SaveInstallState(const std::string& package_name, std::string_view state_json) {
  // Ordered: a plain object would sort the keys.
  const bool too_deep = platform::JsonDepthExceededAt(state_json) != std::string_view::npos;
  const auto state = too_deep ? nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded)
                              : nlohmann::ordered_json::parse(state_json, nullptr, false);
  // Arrays, strings and numbers are valid JSON but are refused; only an object is stored.
  if (state.is_discarded() || !state.is_object()) {
    LOG("install state of {} not stored: not a JSON object", package_name);
    return false;
  }
  // Opened after validation, so rejected text never creates the file.
  const DatabasePtr database = OpenDatabase(path_, kInstallStatesStatement);
  if (!database) return false;
  try {
    SQLite::Statement statement(*database, "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    statement.bind(1, package_name);
    // dump() with no indent gives the compact form, so formatting in the input is not kept.
    statement.bind(2, state.dump());
    statement.exec();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace config_table
