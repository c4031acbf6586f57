// One request per connection against the testbed's report service over real sockets: what
// the uploader returns and how the reply is judged, for each way the service can behave.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "report/http_uploader.h"
#include "report/response_decode.h"
#include "report/tcp_uploader.h"
#include "report/transport_log.h"
#include "tests/report_transport/report_service_fixture.h"
#include "tests/support/dead_url.h"
#include "tests/support/files.h"
#include "tests/support/stalled_peer.h"

namespace brevox {
namespace {

using Clock = std::chrono::steady_clock;

class TcpUploaderTest : public report_test::ReportServiceFixture {
 protected:
  TcpUploader uploader_{[] { return std::chrono::milliseconds(400); }};
};

TEST_F(TcpUploaderTest, DeliversAndTheServiceReadsEveryField) {
  const Record record{{"event_time", "1700000000999"}, {"seq", "0"}, {"msg", "a=b"}};
  std::string response;
  ASSERT_TRUE(uploader_.upload("127.0.0.1", bed_->report_port(), Request("installer_request_start", record),
                               response));
  EXPECT_EQ(JudgeResponse(response, session_.key), ResponseVerdict::Success);

  const nlohmann::json events = bed_->ReportEvents();
  ASSERT_EQ(events.size(), 1u) << bed_->ReportStatus().dump();
  EXPECT_EQ(events[0]["event"], "installer_request_start");
  EXPECT_EQ(events[0]["event_time"], 1700000000999);
  EXPECT_EQ(events[0]["params"], (nlohmann::json{{"event_time", "1700000000999"}, {"seq", "0"}, {"msg", "a%3Db"}}));
  EXPECT_EQ(events[0]["app_key"], "TESTAPPKEY000001");
  EXPECT_EQ(events[0]["answer"], "normal");

  // The record file has the same event, without the application key.
  const auto lines = support::ReadLines(RecordFile());
  ASSERT_EQ(lines.size(), 1u);
  const auto line = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(line["event"], "installer_request_start");
  EXPECT_EQ(line["params"], events[0]["params"]);
  EXPECT_FALSE(line.contains("app_key"));
}

TEST_F(TcpUploaderTest, EachServiceBehaviourAndWhatItMeans) {
  struct Case {
    const char* mode;
    bool uploaded;
    ResponseVerdict verdict;  // when uploaded
  };
  const Case cases[] = {
      {"normal", true, ResponseVerdict::Success},
      {"reject", true, ResponseVerdict::Rejected},
      {"garbage", true, ResponseVerdict::ParseFailedAsSuccess},
      {"empty", true, ResponseVerdict::EmptyAsSuccess},
      {"reset", false, {}},
      // The report client shuts its sending side after the request; a held answer must
      // still hold.
      {"hang", false, {}},
      {"stall", false, {}},
      {"trickle", false, {}},
      {"down", false, {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(bed_->SetReportMode(c.mode)) << bed_->last_error();
    std::string response = "stale";
    const bool uploaded = uploader_.upload("127.0.0.1", bed_->report_port(), Request("e", {}), response);
    EXPECT_EQ(uploaded, c.uploaded) << c.mode;
    if (uploaded && c.uploaded) {
      EXPECT_EQ(JudgeResponse(response, session_.key), c.verdict) << c.mode;
    }
  }
  ASSERT_TRUE(bed_->SetReportMode("normal"));
  // Every mode but "down" read the request.
  EXPECT_EQ(bed_->ReportEvents().size(), 8u);
}

// The service keeps an event once: a request repeating a log_id it already answered with
// result 0 is answered again (so the client forgets it) but not kept.
TEST_F(TcpUploaderTest, RepeatsOfAnAnsweredEventAreCountedNotKept) {
  struct Step {
    const char* mode;
    const char* log_id;
    ResponseVerdict verdict;
    std::size_t events;  // kept so far
    long repeats;        // dropped so far
  };
  const Step steps[] = {
      {"reject", "A", ResponseVerdict::Rejected, 1, 0},  // not taken: the next one is no repeat
      {"normal", "A", ResponseVerdict::Success, 2, 0},
      {"normal", "A", ResponseVerdict::Success, 2, 1},
      {"reject", "A", ResponseVerdict::Rejected, 2, 2},
      {"normal", "B", ResponseVerdict::Success, 3, 2},
      {"normal", "", ResponseVerdict::Success, 4, 2},  // without a log_id nothing is a repeat
      {"normal", "", ResponseVerdict::Success, 5, 2},
      {"normal", "B", ResponseVerdict::Success, 5, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.mode) + " " + step.log_id);
    ASSERT_TRUE(bed_->SetReportMode(step.mode));
    std::string response;
    ASSERT_TRUE(uploader_.upload("127.0.0.1", bed_->report_port(), Request("e", {{"log_id", step.log_id}}), response));
    EXPECT_EQ(JudgeResponse(response, session_.key), step.verdict);
    const nlohmann::json status = bed_->ReportStatus();
    EXPECT_EQ(status["events"].size(), step.events);
    EXPECT_EQ(status["repeats"], step.repeats);
  }
  // A reset forgets what was answered.
  ASSERT_TRUE(bed_->Reset());
  std::string response;
  ASSERT_TRUE(uploader_.upload("127.0.0.1", bed_->report_port(), Request("e", {{"log_id", "A"}}), response));
  EXPECT_EQ(bed_->ReportStatus()["repeats"], 0);
  EXPECT_EQ(bed_->ReportEvents().size(), 1u);
}

TEST_F(TcpUploaderTest, RecvFailureIsLoggedWithItsError) {
  std::vector<std::string> log;
  SetTransportLogSink([&](std::string_view line) { log.emplace_back(line); });
  ASSERT_TRUE(bed_->SetReportMode("reset"));
  std::string response;
  EXPECT_FALSE(uploader_.upload("127.0.0.1", bed_->report_port(), Request("e", {}), response));
  SetTransportLogSink({});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "recv failed with error: " + std::to_string(ECONNRESET) + "\n");
}

TEST_F(TcpUploaderTest, UnknownHostFails) {
  std::string response;
  EXPECT_FALSE(uploader_.upload("no-such-host.invalid", 8081, Request("e", {}), response));
}

// A listener whose accept queue is full: further connection attempts get no answer.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Fill the queue.
    for (int i = 0; i < 3; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(client);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~SilentListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST(TcpUploader, ConnectGivesUpAfterTheTimeoutItIsGiven) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  for (int timeout_ms : {300, 1500}) {
    TcpUploader uploader([timeout_ms] { return std::chrono::milliseconds(timeout_ms); });
    std::string response;
    const auto start = Clock::now();
    EXPECT_FALSE(uploader.upload("127.0.0.1", listener.port(), "x", response));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Generous bounds: the point is that the given time-out, not a fixed one, ends it.
    EXPECT_GE(took, timeout_ms - 50) << timeout_ms;
    EXPECT_LT(took, timeout_ms * 3) << timeout_ms;
  }
}

TEST(HttpUploader, FailsEveryAttempt) {
  HttpUploader uploader;
  std::string response;
  EXPECT_FALSE(uploader.upload("127.0.0.1", 8081, "x", response));
}

// The resolver's addresses are tried in order until one accepts: an IPv6 address first with
// the service on IPv4 alone must still deliver, and one whose handshake is never answered
// keeps its turn only, never the whole exchange.
TEST_F(TcpUploaderTest, EachResolvedAddressIsTriedInTurn) {
  support::StalledPeer never_accepts(support::StalledPeer::Mode::kNeverAccepts);
  const std::string stalled_url = never_accepts.Url("");
  ASSERT_FALSE(stalled_url.empty());
  sockaddr_in stalled{};
  stalled.sin_family = AF_INET;
  stalled.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  stalled.sin_port = htons(static_cast<std::uint16_t>(std::stoi(stalled_url.substr(stalled_url.rfind(':') + 1))));
  sockaddr_in6 dead6{};
  dead6.sin6_family = AF_INET6;
  dead6.sin6_addr = in6addr_loopback;
  dead6.sin6_port = htons(static_cast<std::uint16_t>(support::FreeLoopbackPort()));
  sockaddr_in dead4{};
  dead4.sin_family = AF_INET;
  dead4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dead4.sin_port = htons(static_cast<std::uint16_t>(support::FreeLoopbackPort()));
  sockaddr_in live{};
  live.sin_family = AF_INET;
  live.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  live.sin_port = htons(bed_->report_port());
  const auto entry = [](sockaddr* address, socklen_t size) {
    addrinfo a{};
    a.ai_family = address->sa_family;
    a.ai_socktype = SOCK_STREAM;
    a.ai_addr = address;
    a.ai_addrlen = size;
    return a;
  };
  struct Case {
    const char* name;
    std::vector<addrinfo> chain;
    bool connects;
  } cases[] = {
      {"v6 refused, then v4", {entry(reinterpret_cast<sockaddr*>(&dead6), sizeof dead6),
                               entry(reinterpret_cast<sockaddr*>(&live), sizeof live)}, true},
      {"two refused, then v4", {entry(reinterpret_cast<sockaddr*>(&dead4), sizeof dead4),
                                entry(reinterpret_cast<sockaddr*>(&dead6), sizeof dead6),
                                entry(reinterpret_cast<sockaddr*>(&live), sizeof live)}, true},
      {"all refused", {entry(reinterpret_cast<sockaddr*>(&dead6), sizeof dead6),
                       entry(reinterpret_cast<sockaddr*>(&dead4), sizeof dead4)}, false},
      {"never answered, then v4", {entry(reinterpret_cast<sockaddr*>(&stalled), sizeof stalled),
                                   entry(reinterpret_cast<sockaddr*>(&live), sizeof live)}, true},
      {"never answered, refused, never answered", {entry(reinterpret_cast<sockaddr*>(&stalled), sizeof stalled),
                                                   entry(reinterpret_cast<sockaddr*>(&dead4), sizeof dead4),
                                                   entry(reinterpret_cast<sockaddr*>(&stalled), sizeof stalled)},
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i + 1 < c.chain.size(); ++i) c.chain[i].ai_next = &c.chain[i + 1];
    const auto start = Clock::now();
    const platform::UniqueFd socket =
        ConnectFirstReachable(c.chain.data(), std::chrono::milliseconds(500), start + std::chrono::seconds(60));
    // Half a second an address, nowhere near the deadline.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(socket.Valid(), c.connects);
    if (!c.connects) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(::getpeername(socket.Get(), reinterpret_cast<sockaddr*>(&peer), &size), 0);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(ntohs(peer.sin_port), bed_->report_port());
  }
}

}  // namespace
}  // namespace brevox
