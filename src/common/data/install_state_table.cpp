#include "common/data/install_state_table.h"

#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "common/data/database.h"

namespace config_table {

InstallStateTable::InstallStateTable() : InstallStateTable(DatabasePath(kInstallStatesFile)) {}

InstallStateTable::InstallStateTable(std::string path) : path_(std::move(path)) {}

bool InstallStateTable::SaveInstallState(const std::string& package_name, const nlohmann::json& state) {
  const DatabasePtr database = OpenDatabase(path_, kInstallStatesStatement);
  if (!database) return false;
  try {
    SQLite::Statement statement(*database, "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    statement.bind(1, package_name);
    statement.bind(2, state.dump());
    statement.exec();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace config_table
