// Delivery statistics: the arithmetic of averages and merges, the stored form that later
// runs add to, and the bound on keys that drops the oldest first, in memory and stored.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "common/base/ipc_statistics.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "tests/support/temp_prefix.h"

namespace {

using base::IpcRecvStat;
using base::IpcRecvTable;
using base::IpcSendStat;
using base::IpcSendTable;
using base::IpcStatKey;

const IpcStatKey kKey{10008, 20001, 80001};

// Each receipt folds into the average as (latency + (count-1)*average)/count in integer division,
// so the third step is 601/3, which truncates to 200.
TEST(IpcStatistics, RunningAverageUsesTheIntegerFormula) {
  base::IpcQualityMonitor monitor;
  for (std::uint64_t latency : {100u, 200u, 301u}) monitor.RecordReceive(kKey, latency);
  // (100), (200 + 1*100)/2 = 150, (301 + 2*150)/3 = 200
  EXPECT_EQ(monitor.RecvTable().at(kKey), (IpcRecvStat{3, 200}));
  // No overflow with a huge latency and count.
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The latency and the old average are both max/2, so the exact result is max/2. A direct
  // (count-1)*average product at these values would not fit in 64 bits, so this holds only if
  // NextAverage avoids forming it.
  EXPECT_EQ(base::NextAverage(1000, max / 2, max / 2), max / 2);
}

TEST(IpcStatistics, StoredTablesMergeTotalsAndWeightAverages) {
  const IpcSendTable old_send{{kKey, {5, 4}}, {{1, 2, 3}, {1, 0}}};
  const IpcSendTable new_send{{kKey, {3, 2}}};
  const IpcSendTable merged = base::MergeSendTables(old_send, new_send);
  // Both totals and successes are summed: {5,4} plus {3,2} gives {8,6}.
  EXPECT_EQ(merged.at(kKey), (IpcSendStat{8, 6}));
  EXPECT_EQ(merged.at((IpcStatKey{1, 2, 3})), (IpcSendStat{1, 0}));

  const IpcRecvTable old_recv{{kKey, {1, 100}}};
  const IpcRecvTable new_recv{{kKey, {3, 500}}};
  // An IpcRecvStat is {count, average}. The merged average is weighted by count: (1*100 + 3*500)/4
  // = 1600/4 = 400.
  EXPECT_EQ(base::MergeRecvTables(old_recv, new_recv).at(kKey), (IpcRecvStat{4, 400}));
}

TEST(IpcStatistics, StoredTextRoundTripsAndBadTextReadsAsEmpty) {
  const IpcSendTable send{{kKey, {3, 2}}};
  const std::string text = base::SendTableText(send);
  // The stored form is a JSON array of [key, stat] pairs. The key object prints its members
  // alphabetically (from, msg_id, to).
  EXPECT_EQ(text, R"([[{"from":10008,"msg_id":80001,"to":20001},{"success":2,"total":3}]])");
  EXPECT_EQ(base::ParseSendTable(text), send);
  const IpcRecvTable recv{{kKey, {2, 40}}};
  EXPECT_EQ(base::RecvTableText(recv), R"([[{"from":10008,"msg_id":80001,"to":20001},{"avg_cost":40,"total":2}]])");
  EXPECT_EQ(base::ParseRecvTable(base::RecvTableText(recv)), recv);

  // The bad inputs are, in order: no JSON, nothing, an object instead of an array, an element that
  // is not a pair, a key missing to and msg_id, and a negative total. Each one reads as an empty
  // table instead of throwing.
  for (const char* bad : {"DEFAULT_VALUE", "", "{}", "[1]", R"([[{"from":1},{"total":1,"success":1}]])",
                          R"([[{"from":1,"to":2,"msg_id":3},{"total":-1,"success":1}]])"}) {
    EXPECT_TRUE(base::ParseSendTable(bad).empty()) << bad;
  }
  // A bad element is skipped, the good ones kept.
  const auto mixed = base::ParseSendTable(
      R"([[{"from":1,"to":2,"msg_id":3},{"total":"x"}],[{"from":10008,"to":20001,"msg_id":80001},{"total":3,"success":2}]])");
  // The first element's total is a string, so it is skipped; the second element alone makes up the
  // table.
  EXPECT_EQ(mixed, send);
}

// Keys of a stored text, in the order written.
std::vector<IpcStatKey> KeysOf(const std::string& text) {
  std::vector<IpcStatKey> keys;
  // This throws on unparsable text, so only texts the code under test wrote should be passed in.
  for (const auto& element : nlohmann::json::parse(text)) {
    keys.push_back({element[0]["from"], element[0]["to"], element[0]["msg_id"]});
  }
  return keys;
}

IpcStatKey K(int id) { return {10008, 20001, id}; }

TEST(IpcStatistics, InMemoryTheKeyUpdatedLongestAgoGoesFirst) {
  // Each table is bounded to 3 keys. Sends go 1,2,3, then resending 1 reorders them to 2,3,1, so
  // adding 4 drops 2. Receipts never touch 1 again, so adding 4 drops 1 and adding 5 drops 2.
  base::IpcQualityMonitor monitor(3);
  for (int id : {1, 2, 3}) {
    monitor.RecordSend(K(id), true);
    monitor.RecordReceive(K(id), 10);
  }
  monitor.RecordSend(K(1), false);  // 1 is now the newest send key, 2 the oldest
  monitor.RecordSend(K(4), true);
  monitor.RecordReceive(K(4), 10);  // receipts: 1 is the oldest
  monitor.RecordReceive(K(5), 10);  // then 2

  IpcSendTable send = monitor.SendTable();
  // Key 1 was sent twice with one success, giving {2,1}.
  EXPECT_EQ(send, (IpcSendTable{{K(1), {2, 1}}, {K(3), {1, 1}}, {K(4), {1, 1}}}));
  const IpcRecvTable recv = monitor.RecvTable();
  EXPECT_EQ(recv.size(), 3u);
  EXPECT_FALSE(recv.contains(K(1)));
  EXPECT_FALSE(recv.contains(K(2)));
  // One send key and two receive keys were dropped: 1 + 2 = 3.
  EXPECT_EQ(monitor.DroppedEntries(), 3u);
}

// The stored text is merged with this run's table in the given order, newest last, and only the
// last `bound` keys are kept. For example, stored 1,2,3 plus this run's 1 with bound 2 moves 1 to
// the end (2,3,1) and keeps 3,1, dropping 1 key.
TEST(IpcStatistics, StoredTablesKeepTheNewestKeysWithinTheBoundOldestWrittenFirst) {
  const auto stored = [](const std::vector<int>& ids) {
    std::string text = "[";
    for (int id : ids) {
      text += (text.size() > 1 ? "," : "") + std::string(R"([{"from":10008,"to":20001,"msg_id":)") +
              std::to_string(id) + R"(},{"total":1,"success":1}])";
    }
    return text + "]";
  };
  struct Case {
    const char* name;
    std::vector<int> stored;       // oldest first
    std::vector<int> newest_last;  // this run's keys
    std::size_t bound;
    std::vector<int> kept;  // as written
    std::uint64_t dropped;
  } cases[] = {
      {"room for all", {1, 2}, {3}, 5, {1, 2, 3}, 0},
      {"the oldest stored go", {1, 2, 3}, {4, 5}, 3, {3, 4, 5}, 2},
      {"a stored key of this run is new again", {1, 2, 3}, {1}, 2, {3, 1}, 1},
      {"this run alone over the bound", {}, {7, 8, 9}, 2, {8, 9}, 1},
      {"an unbounded store of older runs", std::vector<int>(0), {1}, 3, {1}, 0},
  };
  // The last case: a store written before there was a bound, 5000 keys.
  for (int id = 100; id < 5100; ++id) cases[4].stored.push_back(id);
  cases[4].kept = {5098, 5099, 1};
  // The 5000 stored keys plus 1 new key give 5001 keys, minus the bound of 3, so 4998 are dropped.
  cases[4].dropped = 4998;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IpcSendTable current;
    for (int id : c.newest_last) current[K(id)] = {2, 1};
    std::vector<IpcStatKey> order;
    for (int id : c.newest_last) order.push_back(K(id));
    std::uint64_t dropped = 0;
    const std::string text = base::MergeStoredSendText(stored(c.stored), current, order, c.bound, &dropped);
    std::vector<IpcStatKey> expected;
    for (int id : c.kept) expected.push_back(K(id));
    EXPECT_EQ(KeysOf(text), expected);
    EXPECT_EQ(dropped, c.dropped);
    // A key both stored and of this run has both runs' counts.
    const auto table = base::ParseSendTable(text);
    for (int id : c.newest_last) {
      if (!table.contains(K(id))) continue;
      const bool was_stored = std::find(c.stored.begin(), c.stored.end(), id) != c.stored.end();
      // A stored entry is {1,1} and this run's entry is {2,1}, so a key in both merges to {3,2}.
      EXPECT_EQ(table.at(K(id)), (IpcSendStat{was_stored ? 3u : 2u, was_stored ? 2u : 1u})) << id;
    }
  }
}

TEST(IpcStatistics, SaveKeepsTheStoredValuesWithinTheBound) {
  support::TempPrefix prefix;
  const std::string key = base::ProductSettings::Get().MachineKey();
  std::string many = "[";
  for (int id = 0; id < 1000; ++id) {
    many += (id ? "," : "") + std::string(R"([{"from":1,"to":2,"msg_id":)") + std::to_string(id) +
            R"(},{"total":1,"success":1,"avg_cost":5}])";
  }
  many += "]";
  // Each element carries total, success and avg_cost, so the same text reads as a send table and
  // as a receive table.
  ASSERT_TRUE(base::RegWriteText(base::Hive::CurrentUser, key, "ipc_send_analysis", many));
  ASSERT_TRUE(base::RegWriteText(base::Hive::CurrentUser, key, "ipc_recv_analysis", many));
  base::IpcQualityMonitor monitor;
  monitor.RecordSend(kKey, true);
  monitor.RecordReceive(kKey, 7);
  monitor.Save();
  for (const char* value : {"ipc_send_analysis", "ipc_recv_analysis"}) {
    const auto keys = KeysOf(base::RegReadText(base::Hive::CurrentUser, key, value, "[]"));
    ASSERT_EQ(keys.size(), base::kIpcStatMaxEntries) << value;
    EXPECT_EQ(keys.back(), kKey) << value;
    // The 1000 stored keys plus kKey make 1001. Keeping the last kIpcStatMaxEntries drops ids 0
    // through 1000-max, so the first kept id is 1000-max+1.
    EXPECT_EQ(keys.front(), (IpcStatKey{1, 2, static_cast<int>(1000 - base::kIpcStatMaxEntries + 1)})) << value;
  }
  // Save's drops count toward DroppedEntries, once per table.
  EXPECT_EQ(monitor.DroppedEntries(), 2 * (1000 - base::kIpcStatMaxEntries + 1));
}

}  // namespace
