// The endpoint with its peers as real processes: the three filters, the check of the
// sender against the kernel's word, bad input, the ready-mutex test of sends, stop, and
// statistics that add up across runs.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "kits/ipc/channel.h"
#include "platform/process.h"
#include "tests/ipc_endpoint/ipc_test_support.h"
#include "tests/support/ipc_peer.h"

namespace {

using namespace std::chrono_literals;
using base::IpcJson;
using ipctest::PacketRecorder;

// The message id every handler test uses; Packet writes 42 into its JSON by hand, so the two must
// stay equal or no packet reaches the recorder.
constexpr int kMsg = 42;

class EndpointTest : public ipctest::EndpointFixture {
 protected:
  // The handler is registered before Start, so a packet that arrives as soon as the endpoint
  // listens already finds it.
  void SetUp() override {
    endpoint_.RegisterHandler(kMsg, recorder_.Handler());
    ASSERT_TRUE(endpoint_.Start(base::kClientSetupHost));
  }
  // A packet from a peer process to the endpoint: `extra` keys over a plain message 42.
  static std::string Packet(const std::string& marker, const std::string& extra = "") {
    // Doubled braces are literal braces in fmt, and `extra` goes inside the object before its
    // closing brace, so it must begin with a comma: Packet("x", R"(,"k":1)") gives
    // {"from":20001,"to":10008,"msg_id":42,"data":"x","k":1}.
    return fmt::format(R"({{"from":20001,"to":10008,"msg_id":42,"data":"{}"{}}})", marker, extra);
  }
  // Sends a plain packet after the others and waits until the endpoint handled it, so
  // everything sent before has been through the loop.
  void Settle(std::size_t handled_before) {
    ASSERT_EQ(support::IpcSend(base::kClientSetupHost, Packet("settle")), 0);
    // The recorder counts only handled packets, so a dropped packet adds nothing and the settle
    // packet is the one that lifts the count to handled_before + 1.
    ASSERT_TRUE(recorder_.WaitCount(handled_before + 1));
  }

  PacketRecorder recorder_;  // outlives the endpoint, whose handler threads use it
  base::IpcEndpoint endpoint_;
};

TEST_F(EndpointTest, FiltersDropPacketsNotMeantForThisProcess) {
  // own + 100000 is simply a pid other than this process's, so the to_process_id filter must drop
  // that case.
  const auto own = static_cast<unsigned long long>(getpid());
  struct Case {
    std::string packet;
    const char* dropped_with;  // nullptr: handled
  };
  const std::vector<Case> cases = {
      {Packet("any installer"), nullptr},
      {Packet("this pid", fmt::format(R"(,"to_process_id":{})", own)), nullptr},
      {Packet("other pid", fmt::format(R"(,"to_process_id":{})", own + 100000)), "Target pid not matched."},
      {R"({"from":20001,"to":10011,"msg_id":42,"data":"other type"})", "Target client not matched."},
      {Packet("spoofed", R"(,"from_process_id":1)"), "is not the sender's pid"},
  };
  // Counts every packet the recorder saw, settle packets included, which is why it must equal
  // texts.size() at the end.
  std::size_t handled = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(support::IpcSend(base::kClientSetupHost, c.packet), 0) << c.packet;
    if (c.dropped_with) {
      Settle(handled);
      handled += 1;
      const auto texts = recorder_.DataTexts();
      // The last recorded text being the settle packet shows that the case just sent never reached
      // the handler.
      EXPECT_EQ(texts.back(), "\"settle\"");
      const std::string log = LogText();
      EXPECT_NE(log.find(c.dropped_with), std::string::npos) << c.packet << "\n" << log;
    } else {
      ASSERT_TRUE(recorder_.WaitCount(handled + 1)) << c.packet;
      handled += 1;
    }
  }
  const auto texts = recorder_.DataTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "\"any installer\""), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "\"this pid\""), 1);
  EXPECT_EQ(texts.size(), handled);
}

TEST_F(EndpointTest, OwnMessagesAreDeliveredOnlyWithHandleSelfIpc) {
  // The last argument of NewPacket sets handle_self_ipc; Send reports true for both packets even
  // though the first one is only logged as skipped.
  EXPECT_TRUE(endpoint_.Send(endpoint_.NewPacket(base::kClientSetupHost, kMsg, "self, skipped", false)));
  EXPECT_TRUE(endpoint_.Send(endpoint_.NewPacket(base::kClientSetupHost, kMsg, "self, handled", true)));
  ASSERT_TRUE(recorder_.WaitCount(1));
  // With the handled packet already counted, settling at 1 means the skipped packet had its turn
  // and still left no record.
  Settle(1);
  EXPECT_EQ(recorder_.DataTexts(), (std::vector<std::string>{"\"self, handled\"", "\"settle\""}));
  EXPECT_NE(LogText().find("Skip self ipc message."), std::string::npos);
}

TEST_F(EndpointTest, BadInputIsDroppedWithAReasonAndTheLoopGoesOn) {
  // A raw channel sends bytes that IpcSend would not produce; the `bytes` helper appends a NUL
  // unless `nul` is false, so the second send lacks its terminator.
  ipc::Channel raw(std::string(base::ClientTypeName(base::kClientSetupHost)), platform::IsTokenElevated());
  ASSERT_TRUE(raw.Connect(ipc::Mode::Sender));
  const auto bytes = [](const std::string& text, bool nul = true) {
    std::vector<std::uint8_t> b(text.begin(), text.end());
    if (nul) b.push_back(0);
    return b;
  };
  const std::string own = std::to_string(getpid());
  ASSERT_TRUE(raw.Send(bytes("not json at all")));
  ASSERT_TRUE(raw.Send(bytes(R"({"from":1,"to":10008,"msg_id":42,"data":1})", false)));
  ASSERT_TRUE(raw.Send(bytes(R"({"from":"x","to":10008,"msg_id":42,"data":1})")));
  // Well-formed except for message 9999, whose data has no query id; the endpoint drops it with
  // "ipc query dropped".
  ASSERT_TRUE(raw.Send(bytes(R"({"from":1,"to":10008,"msg_id":9999,"data":{"no":"query id"},)"
                             R"("handle_self_ipc":true,"to_process_id":0,"response_channel":"r","from_process_id":)" +
                             own + "}")));
  // Settling at 0 shows that none of the four bad sends reached the handler and that the loop
  // still handled the next packet.
  Settle(0);
  const std::string log = LogText();
  for (const char* reason : {"not JSON", "terminating NUL", "\"from\" is not an integer", "ipc query dropped"}) {
    EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
  }
  // Only the well-formed packets were counted.
  const auto recv = endpoint_.RecvStatistics();
  std::uint64_t total = 0;
  for (const auto& [key, stat] : recv) total += stat.total;
  // Two packets reached the statistics: the well-formed 9999 packet and the settle packet; the
  // three that failed to parse are not counted.
  EXPECT_EQ(total, 2u);
}

TEST_F(EndpointTest, AThrowingHandlerIsLoggedAndLaterMessagesAreHandled) {
  ASSERT_TRUE(endpoint_.RegisterHandler(43, [](const base::IpcPacket&) -> bool { throw std::runtime_error("boom"); }));
  // A second handler for an id that already has one is refused, so the throwing handler stays in
  // place.
  EXPECT_FALSE(endpoint_.RegisterHandler(43, [](const base::IpcPacket&) { return true; }));
  ASSERT_EQ(support::IpcSend(base::kClientSetupHost, R"({"from":20001,"to":10008,"msg_id":43,"data":null})"), 0);
  // The settle packet is handled after the throw, which shows the loop went on; the log line is
  // polled because it may be written after the settle packet is recorded.
  Settle(0);
  ASSERT_TRUE(support::WaitFor([&] { return LogText().find("ipc handler of message 43 failed: boom") != std::string::npos; }));
}

TEST_F(EndpointTest, SendToAProgramWithReadyMutexFailsAtOnceUntilItRuns) {
  const auto start = std::chrono::steady_clock::now();
  // No listener of this type runs yet, so the send must fail fast, in under a second, and leave no
  // send statistics.
  EXPECT_FALSE(endpoint_.Send(endpoint_.NewPacket(base::kClientStoreMain, 1, nullptr, true)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(endpoint_.SendStatistics().empty());  // refused before any channel was opened

  support::IpcListener store(base::kClientStoreMain, prefix_.root() / "store.txt");
  ASSERT_TRUE(store.WaitReady());
  EXPECT_TRUE(endpoint_.Send(endpoint_.NewPacket(base::kClientStoreMain, 1, "hi", true)));
  // Not in the other namespace, where its ready mutex does not exist.
  EXPECT_FALSE(endpoint_.Send(endpoint_.NewPacket(base::kClientStoreMain, 1, "no", true), !platform::IsTokenElevated()));
  ASSERT_TRUE(store.WaitPackets(1));
  EXPECT_EQ(store.Packets()[0]["data"], "hi");
  EXPECT_FALSE(endpoint_.Send(endpoint_.NewPacket(base::kClientUnknown, 1, nullptr, true)));
}

TEST_F(EndpointTest, StopEndsWithinItsBoundAndNothingIsReceivedOrSentAfterwards) {
  // Shared with the handler thread, which stop leaves running.
  const auto release = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(endpoint_.RegisterHandler(44, [release](const base::IpcPacket&) {
    while (!release->load()) std::this_thread::sleep_for(10ms);
    return true;
  }));
  ASSERT_EQ(support::IpcSend(base::kClientSetupHost, R"({"from":20001,"to":10008,"msg_id":44,"data":null})"), 0);
  // The settle packet is handled while the handler for 44 is still blocked, so the stop below
  // meets a handler that is still running.
  Settle(0);
  const auto start = std::chrono::steady_clock::now();
  endpoint_.Stop();
  // Room for a loaded machine: the stop itself waits out the stuck handler.
  EXPECT_LT(std::chrono::steady_clock::now() - start, base::kIpcStopWait + 4s);
  *release = true;
  // After Stop the endpoint is closed both ways: it is not ready, an IpcSend to it returns 1, its
  // own sends fail, and it cannot be started again.
  EXPECT_TRUE(endpoint_.Stopped());
  EXPECT_FALSE(support::IpcReady(base::kClientSetupHost));
  EXPECT_EQ(support::IpcSend(base::kClientSetupHost, Packet("late")), 1);
  EXPECT_FALSE(endpoint_.Send(endpoint_.NewPacket(base::kClientSetupHost, kMsg, "late", true)));
  EXPECT_FALSE(endpoint_.Start(base::kClientSetupHost));
  EXPECT_NE(LogText().find("still running at stop"), std::string::npos);
}

TEST_F(EndpointTest, StatisticsAreAddedToWhatThePreviousRunLeft) {
  const std::string key = base::ProductSettings::Get().MachineKey();
  // Seeds the earlier run's send row with 5 sent, 4 succeeded; the two sends below succeed and the
  // third, sent after the listener is gone, fails, so the merged row is {8, 6}.
  ASSERT_TRUE(base::RegWriteText(base::Hive::CurrentUser, key, "ipc_send_analysis",
                                 R"([[{"from":10008,"to":20001,"msg_id":80001},{"total":5,"success":4}]])"));
  ASSERT_TRUE(base::RegWriteText(base::Hive::CurrentUser, key, "ipc_recv_analysis",
                                 R"([[{"from":20001,"to":10008,"msg_id":42},{"total":1,"avg_cost":1000000000}]])"));
  {
    support::IpcListener sdk(base::kClientPczonSdk, prefix_.root() / "sdk.txt");
    ASSERT_TRUE(sdk.WaitReady());
    EXPECT_TRUE(endpoint_.Send(endpoint_.NewPacket(base::kClientPczonSdk, 80001, 1, false)));
    EXPECT_TRUE(endpoint_.Send(endpoint_.NewPacket(base::kClientPczonSdk, 80001, 2, false)));
    ASSERT_TRUE(sdk.WaitPackets(2));
  }
  // The listener has left its scope, so this send fails and counts only toward the total.
  EXPECT_FALSE(endpoint_.Send(endpoint_.NewPacket(base::kClientPczonSdk, 80001, 3, false)));
  Settle(0);  // one message 42 received
  // The registry is read only after Stop.
  endpoint_.Stop();

  const auto send = base::ParseSendTable(base::RegReadText(base::Hive::CurrentUser, key, "ipc_send_analysis", ""));
  EXPECT_EQ(send.at({10008, 20001, 80001}), (base::IpcSendStat{8, 6}));
  const auto recv = base::ParseRecvTable(base::RegReadText(base::Hive::CurrentUser, key, "ipc_recv_analysis", ""));
  const auto& merged = recv.at({20001, 10008, 42});
  EXPECT_EQ(merged.total, 2u);
  // (1 * 1e9 + 1 * latency) / 2, with a latency far below a second.
  EXPECT_GE(merged.avg_cost, 500000000u);
  // Merging 1 received packet at 1e9 with 1 new one gives (1e9 + L) / 2; the upper bound 501000000
  // allows L only up to 2,000,000 of the same unit.
  EXPECT_LT(merged.avg_cost, 501000000u);
}

TEST_F(EndpointTest, SeveralProcessesOfOneTypeEachReceiveWhatIsSentToIt) {
  support::IpcListener first(base::kClientPczonSdk, prefix_.root() / "first.txt");
  support::IpcListener second(base::kClientPczonSdk, prefix_.root() / "second.txt");
  ASSERT_TRUE(first.WaitReady());
  // The ready mutex is held by the first; wait for the second's socket instead. A probe
  // every 100 ms: a slow listener's datagram queue must not fill up with them.
  ASSERT_TRUE(support::WaitFor(
      [&] {
        if (!second.Packets().empty()) return true;
        // Each probe also goes to the first listener; its Send result is ignored because only the
        // second's arrival matters here.
        endpoint_.Send(endpoint_.NewPacket(base::kClientPczonSdk, 80001, "probe", false));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !second.Packets().empty();
      },
      std::chrono::seconds(30)));
  // Once both sockets receive, one send of "both" must reach each process of the type, and each
  // listener is checked on its own.
  EXPECT_TRUE(endpoint_.Send(endpoint_.NewPacket(base::kClientPczonSdk, 80001, "both", false)));
  for (const support::IpcListener* listener : {&first, &second}) {
    EXPECT_TRUE(support::WaitFor(
        [&] {
          const auto packets = listener->Packets();
          return std::any_of(packets.begin(), packets.end(), [](const auto& p) { return p["data"] == "both"; });
        },
        std::chrono::seconds(30)));
  }
}

}  // namespace
