#pragma once
// "install_states.db": the last install state per package, read by the store.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace config_table {

class InstallStateTable {
 public:
  // "install_states.db" in the per-user "db" folder.
  InstallStateTable();
  explicit InstallStateTable(std::string path);

  // Replaces the package's row with the state's compact JSON; the file is opened afresh
  // for each call. False when it cannot be opened or written.
  bool SaveInstallState(const std::string& package_name, const nlohmann::json& state);

 private:
  std::string path_;
};

}  // namespace config_table
