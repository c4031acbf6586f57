// Every exchange of the HTTP layer against peers that stall: one that never answers, one
// that sends its headers and holds the body, one that trickles, one whose connection is
// never made. Each must end on its own failure path within the network bounds (a trickle
// too), a slow but real transfer must not be cut, and a stop flag must end any of them
// early.

#include <chrono>
#include <functional>
#include <thread>

#include <curl/curl.h>

#include "common/net/curl_transfer.h"
#include "common/net/win_errors.h"
#include "common/net/win_http_client.h"
#include "common/net/win_http_helpers.h"
#include "net_test_support.h"
#include "platform/network_bounds.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stalled_peer.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using support::StalledPeer;
using Clock = std::chrono::steady_clock;

constexpr const char* kFileInPrefix = "C:\\stalled.bin";

// The exchanges of the layer, each run against `url`.
struct Exchange {
  const char* name;
  std::function<HttpResponse(const std::string& url, const StopFlag* stop)> run;
  int timeout_code;    // a stall
  int cancelled_code;  // a stop
};

const std::vector<Exchange>& Exchanges() {
  static const std::vector<Exchange> exchanges = {
      {"PostJson", [](const std::string& url, const StopFlag* stop) { return PostJson(url, "{}", stop); },
       CURLE_OPERATION_TIMEDOUT, CURLE_ABORTED_BY_CALLBACK},
      {"CurlPost",
       [](const std::string& url, const StopFlag* stop) { return CurlPost(url, {"X-Probe: 1"}, "{}", stop); },
       CURLE_OPERATION_TIMEDOUT, CURLE_ABORTED_BY_CALLBACK},
      {"CurlDownloadFile",
       [](const std::string& url, const StopFlag* stop) { return CurlDownloadFile(url, kFileInPrefix, stop); },
       CURLE_OPERATION_TIMEDOUT, CURLE_ABORTED_BY_CALLBACK},
      {"UploadFile",
       [](const std::string& url, const StopFlag* stop) { return UploadFile(url, kFileInPrefix, stop); },
       CURLE_OPERATION_TIMEDOUT, CURLE_ABORTED_BY_CALLBACK},
      {"WinHttpPost", [](const std::string& url, const StopFlag* stop) { return WinHttpPost(url, "{}", "", stop); },
       static_cast<int>(kWinHttpTimeout), static_cast<int>(kWinHttpOperationCancelled)},
      {"WinHttpDownloadFile",
       [](const std::string& url, const StopFlag* stop) {
         DownloadOptions options;
         options.stop = stop;
         return WinHttpDownloadFile(url, kFileInPrefix, nullptr, options);
       },
       static_cast<int>(kWinHttpTimeout), static_cast<int>(kWinHttpOperationCancelled)},
  };
  return exchanges;
}

class StalledExchangeTest : public net_test::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    // The upload sends this file; the downloads overwrite it.
    ASSERT_TRUE(support::WriteFile(HostPath("stalled.bin"), std::string(256 * 1024, 'u')));
  }
};

TEST_F(StalledExchangeTest, AStalledPeerFailsEveryExchangeWithATimeoutInsteadOfHanging) {
  // 0.05: half a second to connect, 750 ms without a byte.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  const struct {
    const char* name;
    StalledPeer::Mode mode;
  } peers[] = {
      {"never answers", StalledPeer::Mode::kSilent},
      {"headers, then holds the body", StalledPeer::Mode::kHeadersThenHold},
      {"trickles slower than the idle bound", StalledPeer::Mode::kTrickle},
      {"never accepts the connection", StalledPeer::Mode::kNeverAccepts},
  };
  for (const auto& peer_case : peers) {
    for (const Exchange& exchange : Exchanges()) {
      SCOPED_TRACE(std::string(peer_case.name) + ": " + exchange.name);
      StalledPeer peer(peer_case.mode, 5s);
      ASSERT_FALSE(peer.Url().empty());
      const auto started = Clock::now();
      const HttpResponse response = exchange.run(peer.Url("/stalled"), nullptr);
      // Three WinHTTP attempts of about a second each, with room for a slow machine.
      EXPECT_LT(Clock::now() - started, 30s);
      EXPECT_EQ(response.error_code, exchange.timeout_code);
      EXPECT_TRUE(IsFailed(response));
    }
  }
}

TEST_F(StalledExchangeTest, ATrickleIsCutWhileASlowButRealTransferIsNot) {
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  // A byte every 100 ms: no gap reaches the 750 ms idle bound, yet far fewer bytes than
  // the floor move in one, so it is a stall.
  for (const Exchange& exchange : Exchanges()) {
    SCOPED_TRACE(std::string("trickle: ") + exchange.name);
    StalledPeer peer(StalledPeer::Mode::kTrickle, 100ms);
    const HttpResponse response = exchange.run(peer.Url("/trickle"), nullptr);
    EXPECT_EQ(response.error_code, exchange.timeout_code);
  }
  // 16 KiB a second for three seconds, longer than four idle bounds: slow, but alive.
  const std::string body(48 * 1024, 'b');
  ASSERT_TRUE(tb().SetAnswer("/slow", {{"status", 200}, {"body", body}}));
  ASSERT_TRUE(tb().SetFault("/slow", {{"rate_bytes_per_sec", 16 * 1024}}));
  for (const Exchange& exchange : Exchanges()) {
    SCOPED_TRACE(std::string("slow: ") + exchange.name);
    const HttpResponse response = exchange.run(tb().Url("/slow"), nullptr);
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.http_code, 200);
  }
  EXPECT_EQ(PostJson(tb().Url("/slow"), "{}").body, body);
}

TEST_F(StalledExchangeTest, AStopFlagEndsEveryExchangeWithinSecondsAndNoFurtherAttemptFollows) {
  // Whole bounds (15 s without a byte): only the stop can end these in time.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0");
  for (const Exchange& exchange : Exchanges()) {
    SCOPED_TRACE(exchange.name);
    StalledPeer peer(StalledPeer::Mode::kSilent);
    StopFlag stop{false};
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(300ms);
      stop = true;
    });
    const auto started = Clock::now();
    const HttpResponse response = exchange.run(peer.Url("/held"), &stop);
    const auto took = Clock::now() - started;
    stopper.join();
    EXPECT_LT(took, 5s);
    EXPECT_EQ(response.error_code, exchange.cancelled_code);
    EXPECT_EQ(peer.connections(), 1);
  }
}

TEST_F(StalledExchangeTest, AStopSetBeforeTheRequestSendsNothing) {
  StalledPeer peer(StalledPeer::Mode::kSilent);
  StopFlag stop{true};
  WinHttpClient client(peer.Url("/never"));
  client.stop = &stop;
  EXPECT_FALSE(client.Request("GET", true));
  EXPECT_EQ(client.last_error, kWinHttpOperationCancelled);
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(StalledExchangeTest, WinHttpClientBoundsARequestWhoseCallerSetNoTimeouts) {
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  StalledPeer peer(StalledPeer::Mode::kHeadersThenHold);
  WinHttpClient client(peer.Url("/held"));
  client.timeouts = {0, 0, 0, 0};
  const auto started = Clock::now();
  EXPECT_FALSE(client.Request("GET", true));
  EXPECT_LT(Clock::now() - started, 30s);
  EXPECT_EQ(client.last_error, kWinHttpTimeout);
  EXPECT_EQ(peer.connections(), WinHttpClient::kAttempts);
}

TEST_F(StalledExchangeTest, WinHttpClientKeepsACallersTimeoutStricterThanTheBound) {
  // Whole bounds: 15 s without a byte. The caller's 1 s receive limit must end each
  // attempt long before that.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0");
  StalledPeer peer(StalledPeer::Mode::kSilent);
  WinHttpClient client(peer.Url("/held"));
  client.timeouts.send_ms = 1000;
  client.timeouts.receive_ms = 1000;
  const auto started = Clock::now();
  EXPECT_FALSE(client.Request("GET", true));
  EXPECT_LT(Clock::now() - started, platform::kIdleBound);
  EXPECT_EQ(client.last_error, kWinHttpTimeout);
}

}  // namespace
}  // namespace net
