/*
 * Keeps per-key IPC send and receive counters in memory and merges them into stored JSON text at
 * Save. Each record updates a table and stamps the key with a rising counter in the matching Ages
 * map. Touch then evicts the key with the lowest stamp once a table passes max_entries_. Save
 * merges the stored counts with this run's, orders keys oldest to newest (stored position first,
 * then this run's stamps), cuts the oldest past the bound and writes the text back. Sums and
 * products are done in 128 bits and clamped to 64.
 */
#include "common/base/ipc_statistics.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/json_read.h"

namespace base {
namespace {

using Json = nlohmann::json;
__extension__ using Wide = unsigned __int128;  // sums of products of two 64-bit values

// Saturates at the largest uint64 instead of keeping only the low 64 bits.
std::uint64_t Clamp(Wide value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax ? kMax : static_cast<std::uint64_t>(value);
}

// AddClamped(max, 1) returns max, not 0.
std::uint64_t AddClamped(std::uint64_t a, std::uint64_t b) { return Clamp(Wide{a} + b); }

Json KeyJson(const IpcStatKey& key) { return {{"from", key.from}, {"to", key.to}, {"msg_id", key.msg_id}}; }

// A missing, non-integer or out-of-range value just returns false, which makes the caller skip the
// element.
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
  // Only unsigned JSON numbers are accepted, so negatives and fractions make the element be
  // skipped.
  if (it == json.end() || !it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

// Folds `more` into `entry`: counts add up, averages weigh by their counts. A zero total
// keeps entry's average.
void AddRecvStat(IpcRecvStat& entry, const IpcRecvStat& more) {
  // Entry {total 2, avg 10} folded with more {total 1, avg 40} gives total 3 and avg (40 + 20) / 3
  // = 20, rounding down.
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
  // Text that does not parse, or parses to something other than an array, yields no calls and so
  // an empty table.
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

Json SendValueJson(const IpcSendStat& stat) { return {{"total", stat.total}, {"success", stat.success}}; }
Json RecvValueJson(const IpcRecvStat& stat) { return {{"total", stat.total}, {"avg_cost", stat.avg_cost}}; }

// Keys by the count each carries (its last update, its place), lowest first.
std::vector<IpcStatKey> OldestFirst(const std::map<IpcStatKey, std::uint64_t>& ages) {
  std::vector<std::pair<std::uint64_t, IpcStatKey>> by_age;
  for (const auto& [key, age] : ages) by_age.emplace_back(age, key);
  // Pairs sort by age first, with ties broken by key, so the order is fixed.
  std::sort(by_age.begin(), by_age.end());
  std::vector<IpcStatKey> keys;
  for (const auto& entry : by_age) keys.push_back(entry.second);
  return keys;
}

// Keys of a stored text, each at the place of its last element: oldest first.
std::vector<IpcStatKey> StoredOrder(std::string_view text) {
  std::map<IpcStatKey, std::uint64_t> last_place;
  std::uint64_t place = 0;
  // A key repeated in the text takes the place of its last element: elements A, B, A give A place
  // 2 and B place 1, so B comes out first.
  ForEachElement(text, [&](const IpcStatKey& key, const Json&) { last_place[key] = place++; });
  return OldestFirst(last_place);
}

template <typename Table, typename ValueJson>
std::string MergeStoredText(const std::vector<IpcStatKey>& stored_order, const Table& merged,
                            std::span<const IpcStatKey> newest_last, std::size_t max_entries, std::uint64_t* dropped,
                            ValueJson value_json) {
  // Oldest first: stored keys that this run did not touch, then this run's.
  const std::set<IpcStatKey> current(newest_last.begin(), newest_last.end());
  std::vector<IpcStatKey> order;
  for (const IpcStatKey& key : stored_order) {
    // Stored keys touched this run are left out here and appended below in this run's order, so
    // they become the newest.
    if (!current.contains(key)) order.push_back(key);
  }
  order.insert(order.end(), newest_last.begin(), newest_last.end());
  // A stored key whose value object lacked valid counts is listed but absent from merged; removing
  // such keys keeps at() below from throwing.
  std::erase_if(order, [&](const IpcStatKey& key) { return merged.find(key) == merged.end(); });
  // With 300 keys in order and max_entries 256, cut is 44: the 44 oldest are not written and are
  // added to *dropped.
  const std::size_t cut = order.size() > max_entries ? order.size() - max_entries : 0;
  if (dropped) *dropped += cut;
  Json json = Json::array();
  for (std::size_t i = cut; i < order.size(); ++i) {
    json.push_back(Json::array({KeyJson(order[i]), value_json(merged.at(order[i]))}));
  }
  return json.dump();
}

}  // namespace

// Entries come out in map order by (from, to, msg_id), not by age; only the merged stored text is
// written oldest first.
std::string SendTableText(const IpcSendTable& table) {
  Json json = Json::array();
  for (const auto& [key, stat] : table) {
    json.push_back(Json::array({KeyJson(key), SendValueJson(stat)}));
  }
  return json.dump();
}

std::string RecvTableText(const IpcRecvTable& table) {
  Json json = Json::array();
  for (const auto& [key, stat] : table) {
    json.push_back(Json::array({KeyJson(key), RecvValueJson(stat)}));
  }
  return json.dump();
}

IpcSendTable ParseSendTable(std::string_view text) {
  IpcSendTable table;
  ForEachElement(text, [&](const IpcStatKey& key, const Json& value) {
    IpcSendStat stat;
    // An element missing either count is skipped; repeated keys are summed with saturation.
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
      // Two elements for one key, {total 1, avg 10} then {total 3, avg 30}, give total 4 and avg
      // (10 + 90) / 4 = 25.
      const IpcRecvStat earlier = entry;
      entry = stat;
      AddRecvStat(entry, earlier);
    }
  });
  return table;
}

IpcSendTable MergeSendTables(const IpcSendTable& old_table, const IpcSendTable& current) {
  // Starts from current and adds the old counts in, so a key only in old_table keeps its stored
  // counts.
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
    // A key only in old_table gets a zero entry first, and since that entry adds a zero total the
    // stored average is kept.
    AddRecvStat(merged[key], old);
  }
  return merged;
}

std::string MergeStoredSendText(std::string_view stored, const IpcSendTable& current,
                                std::span<const IpcStatKey> newest_last, std::size_t max_entries,
                                std::uint64_t* dropped) {
  // The stored text is parsed twice, once for its key order and once for its counts.
  return MergeStoredText(StoredOrder(stored), MergeSendTables(ParseSendTable(stored), current), newest_last,
                         max_entries, dropped, SendValueJson);
}

std::string MergeStoredRecvText(std::string_view stored, const IpcRecvTable& current,
                                std::span<const IpcStatKey> newest_last, std::size_t max_entries,
                                std::uint64_t* dropped) {
  return MergeStoredText(StoredOrder(stored), MergeRecvTables(ParseRecvTable(stored), current), newest_last,
                         max_entries, dropped, RecvValueJson);
}

std::uint64_t NextAverage(std::uint64_t count, std::uint64_t average, std::uint64_t latency) {
  // Count 3, average 20 and latency 60 give (60 + 60) / 4 = 30; with count 0 the latency itself is
  // returned.
  return Clamp((Wide{latency} + Wide{count} * average) / (Wide{count} + 1));
}

IpcQualityMonitor::IpcQualityMonitor(std::size_t max_entries) : max_entries_(std::max<std::size_t>(max_entries, 1)) {}

template <typename Table>
void IpcQualityMonitor::Touch(Table& table, Ages& ages, const IpcStatKey& key) {
  // The key is stamped before the size check, so a just-inserted key is never the oldest. The
  // table passes the bound by one key at most, and exactly one entry then goes.
  ages[key] = ++clock_;
  if (table.size() <= max_entries_) return;
  const auto oldest = std::min_element(ages.begin(), ages.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
  table.erase(oldest->first);
  ages.erase(oldest);
  // Logs only the first drop, and only while dropped_ is still 0.
  if (dropped_++ == 0) {
    LOG("ipc statistics keep at most {} keys per table; the oldest are dropped from now on", max_entries_);
  }
}

void IpcQualityMonitor::RecordSend(const IpcStatKey& key, bool success) {
  std::lock_guard lock(mutex_);
  IpcSendStat& entry = send_[key];
  ++entry.total;
  if (success) ++entry.success;
  Touch(send_, send_ages_, key);
}

void IpcQualityMonitor::RecordReceive(const IpcStatKey& key, std::uint64_t latency_us) {
  std::lock_guard lock(mutex_);
  IpcRecvStat& entry = recv_[key];
  // The average is updated before total grows, because NextAverage takes the count of earlier
  // samples.
  entry.avg_cost = NextAverage(entry.total, entry.avg_cost, latency_us);
  ++entry.total;
  Touch(recv_, recv_ages_, key);
}

IpcSendTable IpcQualityMonitor::SendTable() const {
  std::lock_guard lock(mutex_);
  return send_;
}

IpcRecvTable IpcQualityMonitor::RecvTable() const {
  std::lock_guard lock(mutex_);
  return recv_;
}

std::uint64_t IpcQualityMonitor::DroppedEntries() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void IpcQualityMonitor::Save() {
  std::lock_guard lock(mutex_);
  // The whole save holds mutex_, so records wait until both values are written.
  const std::string key = ProductSettings::Get().MachineKey();
  std::uint64_t dropped = 0;
  // Each value is read, deleted and written again with the merged text; stored text that is not a
  // stat array merges as an empty table.
  const std::string old_send = RegReadText(Hive::CurrentUser, key, kIpcSendAnalysisValue, "DEFAULT_VALUE");
  RegDeleteValue(Hive::CurrentUser, key, kIpcSendAnalysisValue);
  RegWriteText(Hive::CurrentUser, key, kIpcSendAnalysisValue,
               MergeStoredSendText(old_send, send_, OldestFirst(send_ages_), max_entries_, &dropped));

  const std::string old_recv = RegReadText(Hive::CurrentUser, key, kIpcRecvAnalysisValue, "DEFAULT_VALUE");
  RegDeleteValue(Hive::CurrentUser, key, kIpcRecvAnalysisValue);
  RegWriteText(Hive::CurrentUser, key, kIpcRecvAnalysisValue,
               MergeStoredRecvText(old_recv, recv_, OldestFirst(recv_ages_), max_entries_, &dropped));
  // dropped_ now also counts keys cut from the stored text, so the log below reports both kinds of
  // drop.
  dropped_ += dropped;
  if (dropped_ != 0) {
    LOG("ipc statistics: {} key(s) dropped this run, oldest first, to keep at most {} per table", dropped_,
        max_entries_);
  }
}

}  // namespace base
