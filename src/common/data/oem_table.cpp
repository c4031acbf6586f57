/*
 * Builds on ConfigTable to keep, per channel id, the backend's component list in OTable.db under
 * "oem.channel.client_update_info.<id>". The list is stored as JSON text in the value column,
 * unencrypted. OemMarker, separately, sets a partner channel's bit in the OemCounter registry
 * value.
 */
#include "common/data/oem_table.h"

#include <fmt/format.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/json_read.h"

namespace oem {

std::string ClientUpdateInfoKey(std::uint64_t channel_id) {
  return fmt::format("oem.channel.client_update_info.{}", channel_id);
}

OemTable::OemTable() : OemTable(config_table::DatabasePath(config_table::kOemFile)) {}

// No device id is passed, so encrypted records cannot be stored or read through this table.
OemTable::OemTable(std::string_view path) : ConfigTable(path) {}

std::optional<nlohmann::json> OemTable::GetClientUpdateInfo(std::uint64_t channel_id) {
  const auto record = Get(ClientUpdateInfoKey(channel_id));
  if (!record) return std::nullopt;
  auto list = platform::ParseJsonOrDiscarded(record->value);
  // A value that is no longer JSON counts as no row; the row itself is left in place.
  if (list.is_discarded()) return std::nullopt;
  return list;
}

bool OemTable::SetClientUpdateInfo(std::uint64_t channel_id, const nlohmann::json& list) {
  std::string value;
  try {
    value = list.dump();
  } catch (const nlohmann::json::exception&) {
    return false;  // text that is not UTF-8
  }
  return Set({ClientUpdateInfoKey(channel_id), value, false, {}});
}

void OemTable::DeleteClientUpdateInfo(std::uint64_t channel_id) { Delete(ClientUpdateInfoKey(channel_id)); }

const std::map<std::string, std::uint64_t, std::less<>>& OemFlags() {
  // The transparent comparator lets find() take the string_view name without building a
  // std::string.
  static const std::map<std::string, std::uint64_t, std::less<>> flags{
      {"zon", 1}, {"dunn", 2}, {"pelto", 4}, {"voduvadi", 8}};
  return flags;
}

void OemMarker::MarkOem(std::string_view name) {
  // call_once runs this only on the first call, even when that name is unknown, so a later known
  // name on the same marker writes nothing.
  std::call_once(once_, [name] {
    const auto flag = OemFlags().find(name);
    if (flag == OemFlags().end()) return;
    const std::string key = base::ProductSettings::Get().MachineKey();
    const auto counter = static_cast<std::uint64_t>(base::RegReadInteger(base::Hive::LocalMachine, key, "OemCounter", 0));
    // With OemCounter at 1 and "pelto" (4) it becomes 5; marking "zon" when the counter is already
    // 5 changes nothing and skips the write.
    const std::uint64_t marked = counter | flag->second;
    if (marked != counter) {
      base::RegWriteInteger(base::Hive::LocalMachine, key, "OemCounter", static_cast<std::int64_t>(marked));
    }
  });
}

}  // namespace oem
