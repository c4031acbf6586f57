#include "common/base/ipc_statistics.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/json_read.h"

namespace base {
namespace {

using Json = nlohmann::json;
__extension__ using Wide = unsigned __int128;  // sums of products of two 64-bit values

std::uint64_t Clamp(Wide value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax ? kMax : static_cast<std::uint64_t>(value);
}

std::uint64_t AddClamped(std::uint64_t a, std::uint64_t b) { return Clamp(Wide{a} + b); }

Json KeyJson(const IpcStatKey& key) { return {{"from", key.from}, {"to", key.to}, {"msg_id", key.msg_id}}; }

bool ReadInt(const Json& json, const char* name, int& out) {
  const auto it = json.find(name);
  if (it == json.end()) return false;
  const std::optional<int> value = platform::IntValue(*it);
  if (!value) return false;
  out = *value;
  return true;
}

bool ReadCount(const Json& json, const char* name, std::uint64_t& out) {
  const auto it = json.find(name);
  if (it == json.end() || !it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

// Folds `more` into `entry`: counts add up, averages weigh by their counts. A zero total
// keeps entry's average.
void AddRecvStat(IpcRecvStat& entry, const IpcRecvStat& more) {
  const Wide total = Wide{more.total} + entry.total;
  if (total != 0) {
    entry.avg_cost = Clamp((Wide{more.total} * more.avg_cost + Wide{entry.total} * entry.avg_cost) / total);
  }
  entry.total = Clamp(total);
}

// Calls `read(key, value object)` for every element of the form [key object, value object].
template <typename Read>
void ForEachElement(std::string_view text, Read read) {
  const Json json = platform::ParseJsonOrDiscarded(text);
  if (json.is_discarded() || !json.is_array()) return;
  for (const auto& element : json) {
    if (!element.is_array() || element.size() != 2 || !element[0].is_object() || !element[1].is_object()) continue;
    IpcStatKey key;
    if (!ReadInt(element[0], "from", key.from) || !ReadInt(element[0], "to", key.to) ||
        !ReadInt(element[0], "msg_id", key.msg_id)) {
      continue;
    }
    read(key, element[1]);
  }
}

}  // namespace

std::string SendTableText(const IpcSendTable& table) {
  Json json = Json::array();
  for (const auto& [key, stat] : table) {
    json.push_back(Json::array({KeyJson(key), {{"total", stat.total}, {"success", stat.success}}}));
  }
  return json.dump();
}

std::string RecvTableText(const IpcRecvTable& table) {
  Json json = Json::array();
  for (const auto& [key, stat] : table) {
    json.push_back(Json::array({KeyJson(key), {{"total", stat.total}, {"avg_cost", stat.avg_cost}}}));
  }
  return json.dump();
}

IpcSendTable ParseSendTable(std::string_view text) {
  IpcSendTable table;
  ForEachElement(text, [&](const IpcStatKey& key, const Json& value) {
    IpcSendStat stat;
    if (ReadCount(value, "total", stat.total) && ReadCount(value, "success", stat.success)) {
      IpcSendStat& entry = table[key];
      entry.total = AddClamped(entry.total, stat.total);
      entry.success = AddClamped(entry.success, stat.success);
    }
  });
  return table;
}

IpcRecvTable ParseRecvTable(std::string_view text) {
  IpcRecvTable table;
  ForEachElement(text, [&](const IpcStatKey& key, const Json& value) {
    IpcRecvStat stat;
    if (ReadCount(value, "total", stat.total) && ReadCount(value, "avg_cost", stat.avg_cost)) {
      // The later element is the current side, as in MergeRecvTables.
      IpcRecvStat& entry = table[key];
      const IpcRecvStat earlier = entry;
      entry = stat;
      AddRecvStat(entry, earlier);
    }
  });
  return table;
}

IpcSendTable MergeSendTables(const IpcSendTable& old_table, const IpcSendTable& current) {
  IpcSendTable merged = current;
  for (const auto& [key, stat] : old_table) {
    IpcSendStat& entry = merged[key];
    entry.total = AddClamped(entry.total, stat.total);
    entry.success = AddClamped(entry.success, stat.success);
  }
  return merged;
}

IpcRecvTable MergeRecvTables(const IpcRecvTable& old_table, const IpcRecvTable& current) {
  IpcRecvTable merged = current;
  for (const auto& [key, old] : old_table) {
    AddRecvStat(merged[key], old);
  }
  return merged;
}

std::uint64_t NextAverage(std::uint64_t count, std::uint64_t average, std::uint64_t latency) {
  return Clamp((Wide{latency} + Wide{count} * average) / (Wide{count} + 1));
}

void IpcQualityMonitor::RecordSend(const IpcStatKey& key, bool success) {
  std::lock_guard lock(mutex_);
  IpcSendStat& entry = send_[key];
  ++entry.total;
  if (success) ++entry.success;
}

void IpcQualityMonitor::RecordReceive(const IpcStatKey& key, std::uint64_t latency_us) {
  std::lock_guard lock(mutex_);
  IpcRecvStat& entry = recv_[key];
  entry.avg_cost = NextAverage(entry.total, entry.avg_cost, latency_us);
  ++entry.total;
}

IpcSendTable IpcQualityMonitor::SendTable() const {
  std::lock_guard lock(mutex_);
  return send_;
}

IpcRecvTable IpcQualityMonitor::RecvTable() const {
  std::lock_guard lock(mutex_);
  return recv_;
}

void IpcQualityMonitor::Save() const {
  const std::string key = ProductSettings::Get().MachineKey();
  const std::string old_send = RegReadText(Hive::CurrentUser, key, kIpcSendAnalysisValue, "DEFAULT_VALUE");
  RegDeleteValue(Hive::CurrentUser, key, kIpcSendAnalysisValue);
  RegWriteText(Hive::CurrentUser, key, kIpcSendAnalysisValue,
               SendTableText(MergeSendTables(ParseSendTable(old_send), SendTable())));

  const std::string old_recv = RegReadText(Hive::CurrentUser, key, kIpcRecvAnalysisValue, "DEFAULT_VALUE");
  RegDeleteValue(Hive::CurrentUser, key, kIpcRecvAnalysisValue);
  RegWriteText(Hive::CurrentUser, key, kIpcRecvAnalysisValue,
               RecvTableText(MergeRecvTables(ParseRecvTable(old_recv), RecvTable())));
}

}  // namespace base
