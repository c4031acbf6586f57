// Queries to a real peer process: answered, unanswered, refused and cut short by stop.

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/ipc_querier.h"
#include "tests/ipc_endpoint/ipc_test_support.h"
#include "tests/support/ipc_peer.h"

namespace {

using namespace std::chrono_literals;
using base::IpcJson;

// SetUp starts the endpoint as kClientSetupHost before each test. Tests that need a peer call
// StartResponder themselves.
class QuerierTest : public ipctest::EndpointFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(endpoint_.Start(base::kClientSetupHost)); }

  // The responder helper as client type 10011 (PreFetcher), ready to answer.
  void StartResponder() {
    // The helper's stdout goes to a file, and "60" keeps it alive longer than any test here. It is
    // ready once that file holds exactly "ready\n".
    responder_ = support::StartProgram(VANTREL_IPC_RESPONDER, {"10011", "60"}, false, prefix_.root() / "responder.txt");
    ASSERT_GT(responder_, 0);
    ASSERT_TRUE(support::WaitFor([&] { return support::ReadFile(prefix_.root() / "responder.txt") == "ready\n"; }));
  }
  // responder_ stays -1 unless StartResponder ran, so only a started helper is sent SIGTERM and
  // reaped.
  void TearDown() override {
    if (responder_ > 0) {
      ::kill(responder_, SIGTERM);
      support::WaitExit(responder_);
    }
  }

  base::IpcEndpoint endpoint_;
  pid_t responder_ = -1;
};

TEST_F(QuerierTest, AnsweredQueryReturnsTheResponderValue) {
  StartResponder();
  base::IpcQuerier querier(endpoint_);
  const auto result = querier.Query(base::kClientPreFetcher, 7, IpcJson{{"channel_id", 5}}, 5000ms);
  EXPECT_EQ(result.code, base::kQueryAnswered);
  EXPECT_EQ(result.answer, (IpcJson{{"echo", {{"channel_id", 5}}}}));
}

TEST_F(QuerierTest, QueryWithoutAnswerEndsWith3AndTheResponderStaysUsable) {
  StartResponder();
  base::IpcQuerier querier(endpoint_);
  // An id with no responder and a responder that throws both end with kQueryTimedOut. The answered
  // query 7 then shows neither left the helper stuck.
  EXPECT_EQ(querier.Query(base::kClientPreFetcher, 99, nullptr, 1500ms).code, base::kQueryTimedOut);  // no responder
  EXPECT_EQ(querier.Query(base::kClientPreFetcher, 8, nullptr, 1500ms).code, base::kQueryTimedOut);   // it throws
  EXPECT_EQ(querier.Query(base::kClientPreFetcher, 7, 1, 5000ms).code, base::kQueryAnswered);
}

TEST_F(QuerierTest, QueryToAnAbsentPeerFailsAtOnceWith2) {
  base::IpcQuerier querier(endpoint_);
  const auto start = std::chrono::steady_clock::now();
  // No peer is listening, so the send itself fails. Finishing under 2 s against a 5000 ms limit
  // shows the query does not wait out its limit.
  EXPECT_EQ(querier.Query(base::kClientPreFetcher, 7, nullptr, 5000ms).code, base::kQuerySendFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(QuerierTest, StopEndsAWaitingQueryWith4) {
  StartResponder();
  base::IpcQuerier querier(endpoint_);
  // Query 9 answers only after 3 s, so at 300 ms this query is still waiting when Stop is called.
  auto waiting = std::async(std::launch::async, [&] { return querier.Query(base::kClientPreFetcher, 9, nullptr, 30000ms); });
  std::this_thread::sleep_for(300ms);
  endpoint_.Stop();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get().code, base::kQueryStopped);
  // Queries made after Stop fail with kQueryStopped too, not only the one that was waiting.
  EXPECT_EQ(querier.Query(base::kClientPreFetcher, 7, nullptr, 1000ms).code, base::kQueryStopped);
}

TEST_F(QuerierTest, QueryReachesAListenerAsEnvelopeWithResponseChannel) {
  support::IpcListener listener(base::kClientPreFetcher, prefix_.root() / "listener.txt");
  ASSERT_TRUE(listener.WaitReady());
  base::IpcQuerier querier(endpoint_);
  EXPECT_EQ(querier.Query(base::kClientPreFetcher, 50001, IpcJson{{"channel_id", 4242}}, 1200ms).code,
            base::kQueryTimedOut);
  ASSERT_TRUE(listener.WaitPackets(1));
  const auto packet = listener.Packets()[0];
  // The query is wrapped in msg_id 9999, with query_id and the caller's data nested inside "data",
  // and a response_channel carrying the channel name prefix.
  EXPECT_EQ(packet["msg_id"], 9999);
  EXPECT_EQ(packet["data"].dump(), R"({"query_id":50001,"data":{"channel_id":4242}})");
  EXPECT_EQ(packet["from"], 10008);
  EXPECT_TRUE(packet["response_channel"].get<std::string>().starts_with("ipc_endpoint_tests-"));
}

}  // namespace
