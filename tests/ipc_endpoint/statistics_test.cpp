// Delivery statistics: the arithmetic of averages and merges, and the stored form that
// later runs add to.

#include <limits>

#include <gtest/gtest.h>

#include "common/base/ipc_statistics.h"

namespace {

using base::IpcRecvStat;
using base::IpcRecvTable;
using base::IpcSendStat;
using base::IpcSendTable;
using base::IpcStatKey;

const IpcStatKey kKey{10008, 20001, 80001};

TEST(IpcStatistics, RunningAverageUsesTheIntegerFormula) {
  base::IpcQualityMonitor monitor;
  for (std::uint64_t latency : {100u, 200u, 301u}) monitor.RecordReceive(kKey, latency);
  // (100), (200 + 1*100)/2 = 150, (301 + 2*150)/3 = 200
  EXPECT_EQ(monitor.RecvTable().at(kKey), (IpcRecvStat{3, 200}));
  // No overflow with a huge latency and count.
  const auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(base::NextAverage(1000, max / 2, max / 2), max / 2);
}

TEST(IpcStatistics, StoredTablesMergeTotalsAndWeightAverages) {
  const IpcSendTable old_send{{kKey, {5, 4}}, {{1, 2, 3}, {1, 0}}};
  const IpcSendTable new_send{{kKey, {3, 2}}};
  const IpcSendTable merged = base::MergeSendTables(old_send, new_send);
  EXPECT_EQ(merged.at(kKey), (IpcSendStat{8, 6}));
  EXPECT_EQ(merged.at((IpcStatKey{1, 2, 3})), (IpcSendStat{1, 0}));

  const IpcRecvTable old_recv{{kKey, {1, 100}}};
  const IpcRecvTable new_recv{{kKey, {3, 500}}};
  EXPECT_EQ(base::MergeRecvTables(old_recv, new_recv).at(kKey), (IpcRecvStat{4, 400}));
}

TEST(IpcStatistics, StoredTextRoundTripsAndBadTextReadsAsEmpty) {
  const IpcSendTable send{{kKey, {3, 2}}};
  const std::string text = base::SendTableText(send);
  EXPECT_EQ(text, R"([[{"from":10008,"msg_id":80001,"to":20001},{"success":2,"total":3}]])");
  EXPECT_EQ(base::ParseSendTable(text), send);
  const IpcRecvTable recv{{kKey, {2, 40}}};
  EXPECT_EQ(base::RecvTableText(recv), R"([[{"from":10008,"msg_id":80001,"to":20001},{"avg_cost":40,"total":2}]])");
  EXPECT_EQ(base::ParseRecvTable(base::RecvTableText(recv)), recv);

  for (const char* bad : {"DEFAULT_VALUE", "", "{}", "[1]", R"([[{"from":1},{"total":1,"success":1}]])",
                          R"([[{"from":1,"to":2,"msg_id":3},{"total":-1,"success":1}]])"}) {
    EXPECT_TRUE(base::ParseSendTable(bad).empty()) << bad;
  }
  // A bad element is skipped, the good ones kept.
  const auto mixed = base::ParseSendTable(
      R"([[{"from":1,"to":2,"msg_id":3},{"total":"x"}],[{"from":10008,"to":20001,"msg_id":80001},{"total":3,"success":2}]])");
  EXPECT_EQ(mixed, send);
}

}  // namespace
