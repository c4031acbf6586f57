#pragma once
// "OTable.db": the component lists of the backend kept per distribution channel for
// installers started for an app, and the "OemCounter" mark of partner channels.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/data/config_table.h"

namespace oem {

// "oem.channel.client_update_info.<channel id>"
std::string ClientUpdateInfoKey(std::uint64_t channel_id);

class OemTable : public config_table::ConfigTable {
 public:
  // "OTable.db" in the per-user "db" folder.
  OemTable();
  explicit OemTable(std::string_view path);

  // The stored list of the channel as JSON; nullopt without a row or when the row is no
  // longer JSON. Its shape is the reader's to check.
  std::optional<nlohmann::json> GetClientUpdateInfo(std::uint64_t channel_id);
  // Stores the list's compact JSON (encrypt off, no json_data).
  bool SetClientUpdateInfo(std::uint64_t channel_id, const nlohmann::json& list);
  void DeleteClientUpdateInfo(std::uint64_t channel_id);
};

// Partner channel name -> its bit in "OemCounter".
const std::map<std::string, std::uint64_t, std::less<>>& OemFlags();

// ORs a channel's bit into "OemCounter" (REG_QWORD under the machine key, default 0),
// writing only when the value changes. Each marker acts on its first call only; names
// that are no partner channel write nothing.
class OemMarker {
 public:
  void MarkOem(std::string_view name);

 private:
  std::once_flag once_;
};

}  // namespace oem
