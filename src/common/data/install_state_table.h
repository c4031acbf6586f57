#pragma once
// "install_states.db": the last install state per package, read by the store.

#include <string>
#include <string_view>

namespace config_table {

class InstallStateTable {
 public:
  // "install_states.db" in the per-user "db" folder.
  InstallStateTable();
  explicit InstallStateTable(std::string path);

  // Replaces the package's row with the state, a JSON object, kept compact and with its
  // keys in the order given (the store reads the record as it was published). The file
  // is opened afresh for each call. False when the text is not a JSON object or the file
  // cannot be opened or written.
  bool SaveInstallState(const std::string& package_name, std::string_view state_json);

 private:
  std::string path_;
};

}  // namespace config_table
