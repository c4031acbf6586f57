#pragma once
// Delivery statistics of the IPC endpoint, keyed by (from, to, msg_id): sends with their
// successes, receipts with their average latency. At stop they are added to what earlier
// runs left in the per-user product key ("ipc_send_analysis", "ipc_recv_analysis").
//
// Bound: each table keeps at most kIpcStatMaxEntries keys, in memory and as stored (peers
// choose the keys of what they send, and the stored tables outlive every run). Past that
// the key updated longest ago is dropped; the stored arrays are written oldest first, so
// the age carries over to later runs. Drops are counted and logged.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace base {

struct IpcStatKey {
  int from = 0;
  int to = 0;
  int msg_id = 0;
  auto operator<=>(const IpcStatKey&) const = default;
};

struct IpcSendStat {
  std::uint64_t total = 0;
  std::uint64_t success = 0;
  bool operator==(const IpcSendStat&) const = default;
};

struct IpcRecvStat {
  std::uint64_t total = 0;
  std::uint64_t avg_cost = 0;  // microseconds
  bool operator==(const IpcRecvStat&) const = default;
};

using IpcSendTable = std::map<IpcStatKey, IpcSendStat>;
using IpcRecvTable = std::map<IpcStatKey, IpcRecvStat>;

inline constexpr std::size_t kIpcStatMaxEntries = 256;

inline constexpr std::string_view kIpcSendAnalysisValue = "ipc_send_analysis";
inline constexpr std::string_view kIpcRecvAnalysisValue = "ipc_recv_analysis";

// The stored forms: [[{"from","msg_id","to"},{"success","total"}], ...] and
// [[{"from","msg_id","to"},{"avg_cost","total"}], ...]. Text that is not such an array
// reads as an empty table; elements of the wrong shape are skipped.
std::string SendTableText(const IpcSendTable& table);
std::string RecvTableText(const IpcRecvTable& table);
IpcSendTable ParseSendTable(std::string_view text);
IpcRecvTable ParseRecvTable(std::string_view text);

// Totals and successes added; averages weighted by their totals.
IpcSendTable MergeSendTables(const IpcSendTable& old_table, const IpcSendTable& current);
IpcRecvTable MergeRecvTables(const IpcRecvTable& old_table, const IpcRecvTable& current);

// The stored text after a run: the stored entries, oldest first as written, with this
// run's table added (its keys newest, in the order of `newest_last`, which lists each key
// of `current` once), cut to `max_entries` by dropping the oldest; the number dropped is
// added to *dropped.
std::string MergeStoredSendText(std::string_view stored, const IpcSendTable& current,
                                std::span<const IpcStatKey> newest_last, std::size_t max_entries,
                                std::uint64_t* dropped);
std::string MergeStoredRecvText(std::string_view stored, const IpcRecvTable& current,
                                std::span<const IpcStatKey> newest_last, std::size_t max_entries,
                                std::uint64_t* dropped);

// Average after one more latency: (latency + n * a) / (n + 1).
std::uint64_t NextAverage(std::uint64_t count, std::uint64_t average, std::uint64_t latency);

class IpcQualityMonitor {
 public:
  explicit IpcQualityMonitor(std::size_t max_entries = kIpcStatMaxEntries);

  void RecordSend(const IpcStatKey& key, bool success);
  void RecordReceive(const IpcStatKey& key, std::uint64_t latency_us);
  IpcSendTable SendTable() const;
  IpcRecvTable RecvTable() const;
  // Keys dropped at the bound, this run, in memory and at Save.
  std::uint64_t DroppedEntries() const;
  // Adds this run's tables to the stored ones and writes them back.
  void Save();

 private:
  // When each key was last updated, per table.
  using Ages = std::map<IpcStatKey, std::uint64_t>;
  template <typename Table>
  void Touch(Table& table, Ages& ages, const IpcStatKey& key);

  const std::size_t max_entries_;
  mutable std::mutex mutex_;
  IpcSendTable send_;
  IpcRecvTable recv_;
  Ages send_ages_;
  Ages recv_ages_;
  std::uint64_t clock_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace base
