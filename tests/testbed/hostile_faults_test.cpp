// The faults of a hostile network as a real client sees them: an answer held before its
// status line or after its headers, a body that trickles, a body cut by a reset; and that
// a held connection lets go when the client leaves, when its fault is cleared and when the
// server stops, without keeping other requests waiting.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "curl_fetch.h"
#include "platform/process_stats.h"
#include "testbed_fixture.h"
#include "tests/report_transport/report_service_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testbed_test::Fetch;
using testbed_test::FetchOptions;
using testbed_test::FetchResult;

constexpr const char* kFile = "/files/a.bin";

const json kHoldBefore = {{"hold", "before_headers"}};
const json kHoldAfter = {{"hold", "after_headers"}};
const json kTrickle = {{"rate_bytes_per_sec", 1}};

class HostileFaultsTest : public testbed_test::TestbedFixture {
 protected:
  FetchResult Get(const FetchOptions& options = {}) { return Fetch(bed_->Url(kFile), options); }
  void SetFault(const json& fault, const std::string& path = kFile) {
    ASSERT_TRUE(bed_->SetFault(path, fault)) << bed_->last_error();
  }
  // A GET whose client waits up to a minute, running while the test acts on the server.
  std::future<FetchResult> GetInFlight(const std::string& path = kFile) {
    const std::string url = bed_->Url(path);
    return std::async(std::launch::async, [url] { return Fetch(url, {.timeout_ms = 60000}); });
  }
  size_t Seen(const std::string& path) {
    size_t seen = 0;
    for (const auto& r : bed_->Requests()) seen += r.value("path", "") == path ? 1 : 0;
    return seen;
  }
  // Waits until the server has seen `count` requests for `path`.
  bool Arrived(const std::string& path, size_t count = 1) {
    return support::WaitFor([&] { return Seen(path) >= count; }, 10s);
  }
};

TEST_F(HostileFaultsTest, HoldBeforeHeadersSendsNotAByte) {
  SetFault(kHoldBefore);
  auto held = Get({.timeout_ms = 800});
  EXPECT_EQ(held.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(held.status, 0);
  EXPECT_TRUE(held.headers.empty());
  EXPECT_TRUE(held.body.empty());
  // Recorded as a request that got no answer.
  ASSERT_TRUE(support::WaitFor([&] {
    const json requests = bed_->Requests();
    return requests.size() == 1 && requests[0]["status"] == 0;
  }, 10s)) << bed_->Requests().dump();
}

TEST_F(HostileFaultsTest, HoldAfterHeadersSendsTheHeadersOnly) {
  ASSERT_TRUE(bed_->SetAnswer("/empty", {{"status", 200}}));
  struct Case {
    const char* path;
    const char* header;  // what says a body follows
    const char* value;
  };
  for (const Case& c : {Case{kFile, "content-length", "100000"}, Case{"/empty", "transfer-encoding", "chunked"}}) {
    SCOPED_TRACE(c.path);
    SetFault(kHoldAfter, c.path);
    auto held = Fetch(bed_->Url(c.path), {.timeout_ms = 800});
    EXPECT_EQ(held.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(held.header(c.header), c.value);
    EXPECT_TRUE(held.body.empty());
  }
}

TEST_F(HostileFaultsTest, TrickleSendsAByteASecond) {
  SetFault(kTrickle);
  auto trickled = Get({.timeout_ms = 2500});
  EXPECT_EQ(trickled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(trickled.status, 200);
  EXPECT_EQ(trickled.header("content-length"), "100000");
  // A byte at once and one a second: never more than three in two and a half seconds.
  EXPECT_GE(trickled.body.size(), 1u);
  EXPECT_LE(trickled.body.size(), 3u);
  EXPECT_TRUE(trickled.body == content_.substr(0, trickled.body.size()));
}

TEST_F(HostileFaultsTest, RstCutsTheBodyWithAReset) {
  struct Case {
    json fault;
    size_t before_cut;
  };
  const Case cases[] = {
      {{{"reset_after_bytes", 1234}, {"rst", true}}, 1234},
      {{{"stall_after_bytes", 1000}, {"stall_ms", 50}, {"stall_then", "close"}, {"rst", true}}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    ASSERT_TRUE(bed_->ClearFaults(kFile));
    SetFault(c.fault);
    auto cut = Get();
    // A reset, not the end of a short body.
    EXPECT_EQ(cut.code, CURLE_RECV_ERROR);
    EXPECT_EQ(cut.status, 200);
    EXPECT_LE(cut.body.size(), c.before_cut);
    EXPECT_TRUE(cut.body == content_.substr(0, cut.body.size()));
  }
}

// Each way a connection is held ends when the fault is taken away, and the client learns
// it at once: nothing came (before the headers) or the body stopped short (after them).
TEST_F(HostileFaultsTest, AHeldConnectionEndsWhenItsFaultIsCleared) {
  struct Release {
    const char* name;
    std::function<bool(testbed::Testbed&)> act;
  };
  const Release releases[] = {
      {"cleared", [](testbed::Testbed& bed) { return bed.ClearFaults(kFile); }},
      {"reset", [](testbed::Testbed& bed) { return bed.Reset(); }},
      {"new scenario", [](testbed::Testbed& bed) { return bed.SetScenario(json::object()); }},
  };
  struct Hold {
    json fault;
    CURLcode seen;
  };
  const Hold holds[] = {{kHoldBefore, CURLE_GOT_NOTHING}, {kHoldAfter, CURLE_PARTIAL_FILE},
                        {kTrickle, CURLE_PARTIAL_FILE}};
  for (const auto& release : releases) {
    for (const auto& hold : holds) {
      SCOPED_TRACE(std::string(release.name) + " " + hold.fault.dump());
      ASSERT_TRUE(bed_->ClearFaults(kFile));
      SetFault(hold.fault);
      const size_t before = Seen(kFile);
      auto client = GetInFlight();
      ASSERT_TRUE(Arrived(kFile, before + 1));
      std::this_thread::sleep_for(200ms);  // well into the hold
      ASSERT_TRUE(release.act(*bed_)) << bed_->last_error();
      ASSERT_EQ(client.wait_for(10s), std::future_status::ready);
      const FetchResult result = client.get();
      EXPECT_EQ(result.code, hold.seen);
      EXPECT_LT(result.body.size(), content_.size());
    }
  }
}

// Nothing keeps the stop waiting: it ends cleanly (within its own grace) with clients
// still held, and every held client sees its connection end.
TEST_F(HostileFaultsTest, StopEndsHeldConnections) {
  ASSERT_TRUE(bed_->PutFile("/files/b.bin", content_));
  ASSERT_TRUE(bed_->PutFile("/files/c.bin", content_));
  SetFault(kHoldBefore);
  SetFault(kHoldAfter, "/files/b.bin");
  SetFault(kTrickle, "/files/c.bin");
  std::vector<std::future<FetchResult>> clients;
  for (const char* path : {kFile, "/files/b.bin", "/files/c.bin"}) clients.push_back(GetInFlight(path));
  for (const char* path : {kFile, "/files/b.bin", "/files/c.bin"}) ASSERT_TRUE(Arrived(path));
  std::this_thread::sleep_for(200ms);

  EXPECT_EQ(bed_->Stop(), "");
  for (auto& client : clients) {
    ASSERT_EQ(client.wait_for(10s), std::future_status::ready);
    EXPECT_NE(client.get().code, CURLE_OK);
  }
}

// A server of one connection thread: whatever holds it lets go as soon as its client
// gives up, so the next request is served.
class OneThreadTest : public HostileFaultsTest {
 protected:
  testbed::StartOptions Options() const override {
    testbed::StartOptions options = HostileFaultsTest::Options();
    options.threads = 1;
    return options;
  }
  void SetUp() override {
    HostileFaultsTest::SetUp();
    testbed_test::WriteFile(root_ / "files" / "free.bin", "free");
  }
};

TEST_F(OneThreadTest, AHoldEndsWhenTheClientGivesUp) {
  const json holds[] = {kHoldBefore,
                        kHoldAfter,
                        kTrickle,
                        {{"stall_after_bytes", 10}, {"stall_ms", 120000}},
                        {{"delay_ms", 120000}}};
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.dump());
    ASSERT_TRUE(bed_->ClearFaults(kFile));
    SetFault(hold);
    EXPECT_NE(Get({.timeout_ms = 500}).code, CURLE_OK);
    const FetchResult next = Fetch(bed_->Url("/files/free.bin"), {.timeout_ms = 10000});
    EXPECT_EQ(next.code, CURLE_OK);
    EXPECT_EQ(next.body, "free");
  }
}

// With the usual pool, held connections in flight leave every other request served.
TEST_F(HostileFaultsTest, HeldConnectionsLeaveOthersServed) {
  SetFault(kHoldBefore);
  std::vector<std::future<FetchResult>> held;
  for (int i = 0; i < 4; ++i) held.push_back(GetInFlight());
  ASSERT_TRUE(Arrived(kFile, 4));
  ASSERT_TRUE(bed_->PutFile("/files/free.bin", "free"));
  for (int i = 0; i < 3; ++i) {
    const FetchResult other = Fetch(bed_->Url("/files/free.bin"), {.timeout_ms = 10000});
    EXPECT_EQ(other.code, CURLE_OK);
    EXPECT_EQ(other.body, "free");
  }
  ASSERT_TRUE(bed_->ClearFaults(kFile));
  for (auto& client : held) {
    ASSERT_EQ(client.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(client.get().code, CURLE_GOT_NOTHING);
  }
}

TEST_F(HostileFaultsTest, InvalidHoldsAreRefused) {
  for (const json& fault : {json{{"hold", "forever"}}, json{{"hold", true}}, json{{"rst", 1}}}) {
    SCOPED_TRACE(fault.dump());
    EXPECT_FALSE(bed_->SetFault(kFile, fault));
  }
  EXPECT_TRUE(Get().body == content_);
}

// The report service's answer held after its first two bytes (its length), or sent a byte
// a second, to a client that sent one real request.
class ReportHoldsTest : public report_test::ReportServiceFixture {
 protected:
  // Sends one event and collects what comes back within `wait`; `shut_sending_side` after
  // the request, as the report client does.
  std::string Exchange(std::chrono::milliseconds wait, bool shut_sending_side = false) {
    const std::string frame = Request("hostile", {{"k", "v"}});
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(bed_->report_port()));
    std::string answer;
    if (!frame.empty() && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
      if (shut_sending_side) ::shutdown(fd, SHUT_WR);
      const auto deadline = std::chrono::steady_clock::now() + wait;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
      }
    }
    ::close(fd);
    return answer;
  }
};

TEST_F(ReportHoldsTest, StallAndTrickleHoldTheAnswerBack) {
  const std::string whole = Exchange(5s);
  ASSERT_GT(whole.size(), 3u);

  ASSERT_TRUE(bed_->SetReportMode("stall"));
  EXPECT_EQ(Exchange(1500ms), whole.substr(0, 2));

  ASSERT_TRUE(bed_->SetReportMode("trickle"));
  const std::string trickled = Exchange(2500ms);
  EXPECT_GE(trickled.size(), 1u);
  EXPECT_LE(trickled.size(), 3u);
  EXPECT_EQ(trickled, whole.substr(0, trickled.size()));

  // The event of each exchange was read and kept.
  EXPECT_EQ(bed_->ReportEvents().size(), 3u);
  EXPECT_EQ(bed_->Stop(), "");
}

// A client that shut its sending side keeps its FIN pending on the service's socket for
// the whole hold: the hold must still sleep between its looks, not spin on it.
TEST_F(ReportHoldsTest, AHoldOnAClientThatShutItsSideLeavesTheServiceIdle) {
  for (const char* mode : {"hang", "stall", "trickle"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(bed_->SetReportMode(mode));
    const auto before = platform::ProcessCpuTime(bed_->pid());
    const std::string answer = Exchange(2500ms, true);
    const auto after = platform::ProcessCpuTime(bed_->pid());
    ASSERT_TRUE(before && after);
    // Spinning takes most of a core for the whole hold; sleeping, a few milliseconds.
    EXPECT_LT(*after - *before, 750ms) << "processor time used while holding";
    EXPECT_LE(answer.size(), 3u) << "the answer was held back";
  }
}

}  // namespace
