// Each fault's effect as a real client sees it, and how faults are used up.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "curl_fetch.h"
#include "testbed_fixture.h"

namespace {

using nlohmann::json;
using testbed_test::Fetch;
using testbed_test::FetchOptions;
using testbed_test::FetchResult;

// Get fetches /files/a.bin, whose bytes are content_; SetFault fails the test, printing
// last_error, when the testbed refuses a fault.
class TestbedFaultsTest : public testbed_test::TestbedFixture {
 protected:
  FetchResult Get(const FetchOptions& options = {}) {
    return Fetch(bed_->Url("/files/a.bin"), options);
  }
  void SetFault(const json& fault, const std::string& path = "/files/a.bin") {
    ASSERT_TRUE(bed_->SetFault(path, fault)) << bed_->last_error();
  }
};

TEST_F(TestbedFaultsTest, StatusWithAndWithoutBody) {
  // Faults on one path are used in the order they were set: the 503 comes before the 500.
  SetFault({{"status", 503}, {"body", {{"code", 7}}}, {"times", 1}});
  SetFault({{"status", 500}, {"times", 1}});
  auto first = Get();
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(json::parse(first.body), json({{"code", 7}}));
  auto second = Get();
  EXPECT_EQ(second.status, 500);
  EXPECT_TRUE(second.body.empty());
  // Both used up: the file again.
  EXPECT_EQ(Get().body, content_);
}

TEST_F(TestbedFaultsTest, BodyReplacements) {
  struct Case {
    json fault;
    size_t size;
    bool parses;
  };
  // A size of npos leaves the length unchecked; only the bad_json case uses it.
  const Case cases[] = {
      {{{"empty_body", true}}, 0, false},
      {{{"bad_json", true}}, std::string::npos, false},
      {{{"huge_body_bytes", 3000000}}, 3000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    json fault = c.fault;
    // One use each, so every case finds no fault left over from the one before.
    fault["times"] = 1;
    SetFault(fault);
    auto r = Get();
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    if (c.size != std::string::npos) {
      EXPECT_EQ(r.body.size(), c.size);
    }
    EXPECT_EQ(json::parse(r.body, nullptr, false).is_discarded(), !c.parses);
    EXPECT_NE(r.body, content_);
  }
}

TEST_F(TestbedFaultsTest, ResetAfterBytesIsATransferError) {
  // No times, so the fault stays for the ranged request below.
  SetFault({{"reset_after_bytes", 1234}});
  auto r = Get();
  EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(r.status, 200);
  // The full length is still advertised, which is why curl reports the cut body as a partial file.
  EXPECT_EQ(r.header("content-length"), "100000");
  EXPECT_TRUE(r.body == content_.substr(0, 1234));

  // Within a range the count starts at the range's first byte.
  auto ranged = Get({.headers = {"Range: bytes=5000-"}});
  EXPECT_EQ(ranged.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(ranged.status, 206);
  // Bytes 5000 to 6233 of the file: 1234 counted from the range's start.
  EXPECT_TRUE(ranged.body == content_.substr(5000, 1234));

  // Zero bytes: headers, then the connection closes.
  bed_->ClearFaults("/files/a.bin");
  SetFault({{"reset_after_bytes", 0}});
  auto none = Get();
  EXPECT_EQ(none.code, CURLE_PARTIAL_FILE);
  EXPECT_TRUE(none.body.empty());
}

TEST_F(TestbedFaultsTest, StallHoldsTheBodyThenContinuesOrCloses) {
  // A client that gives up sees exactly the bytes before the stall.
  SetFault({{"stall_after_bytes", 1000}, {"stall_ms", 60000}, {"times", 1}});
  auto stalled = Get({.timeout_ms = 1500});
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(stalled.body == content_.substr(0, 1000));

  // By default the body goes on after a short stall and arrives whole.
  SetFault({{"stall_after_bytes", 1000}, {"stall_ms", 50}, {"times", 1}});
  auto continued = Get();
  EXPECT_EQ(continued.code, CURLE_OK);
  EXPECT_TRUE(continued.body == content_);

  // stall_then close ends the connection after the stall instead, leaving the client 1000 of
  // 100000 bytes.
  SetFault({{"stall_after_bytes", 1000}, {"stall_ms", 50}, {"stall_then", "close"}, {"times", 1}});
  auto closed = Get();
  EXPECT_EQ(closed.code, CURLE_PARTIAL_FILE);
  EXPECT_TRUE(closed.body == content_.substr(0, 1000));
}

TEST_F(TestbedFaultsTest, SlowBodyArrivesIntactButSlowly) {
  // At 20000 bytes per second the file cannot arrive within half a second; what does
  // arrive is the file's beginning.
  SetFault({{"rate_bytes_per_sec", 20000}, {"times", 1}});
  auto cut = Get({.timeout_ms = 500});
  EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(cut.body.size(), content_.size());
  EXPECT_TRUE(cut.body == content_.substr(0, cut.body.size()));

  // At 400000 bytes per second the file takes about a quarter of a second, well inside the default
  // 30 s timeout.
  SetFault({{"rate_bytes_per_sec", 400000}, {"times", 1}});
  auto whole = Get();
  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_TRUE(whole.body == content_);
}

TEST_F(TestbedFaultsTest, DelayHoldsTheAnswer) {
  SetFault({{"delay_ms", 60000}, {"times", 1}});
  // The 300 ms client gives up long before the 60 s delay ends.
  EXPECT_EQ(Get({.timeout_ms = 300}).code, CURLE_OPERATION_TIMEDOUT);
  // The delayed request took the fault; the next one is served at once.
  auto next = Get({.timeout_ms = 10000});
  EXPECT_EQ(next.code, CURLE_OK);
  EXPECT_TRUE(next.body == content_);
}

TEST_F(TestbedFaultsTest, RedirectIsFollowedToTheTarget) {
  ASSERT_TRUE(bed_->PutFile("/mirror/b.bin", "mirrored"));
  SetFault({{"redirect", "/mirror/b.bin"}});
  auto plain = Get();
  // Without follow the client sees the 302 and a Location left relative, as given.
  EXPECT_EQ(plain.status, 302);
  EXPECT_EQ(plain.header("location"), "/mirror/b.bin");
  // curl resolves the relative Location against the request URL, so effective_url is the full
  // mirror URL.
  auto followed = Get({.follow = true});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "mirrored");
  EXPECT_EQ(followed.effective_url, bed_->Url("/mirror/b.bin"));

  // The redirect fault has no times, so it is cleared before another is set.
  bed_->ClearFaults("/files/a.bin");
  // redirect_status replaces the default 302; an absolute target is sent unchanged.
  SetFault({{"redirect", bed_->Url("/mirror/b.bin")}, {"redirect_status", 307}});
  auto absolute = Get();
  EXPECT_EQ(absolute.status, 307);
  EXPECT_EQ(absolute.header("location"), bed_->Url("/mirror/b.bin"));
}

TEST_F(TestbedFaultsTest, NoRangeServesTheWholeFile) {
  // Two uses: one for the ranged GET, one for the HEAD.
  SetFault({{"no_range", true}, {"times", 2}});
  auto r = Get({.headers = {"Range: bytes=10-19"}});
  EXPECT_EQ(r.status, 200);
  // header returns "" for a missing header, so this passes whether Accept-Ranges is absent or
  // empty.
  EXPECT_EQ(r.header("accept-ranges"), "");
  EXPECT_FALSE(r.has("content-range"));
  EXPECT_TRUE(r.body == content_);
  auto head = Get({.method = "HEAD"});
  EXPECT_EQ(head.header("accept-ranges"), "");
  EXPECT_EQ(head.header("content-length"), "100000");

  // The string "none" is sent as Accept-Ranges: none rather than leaving the header out.
  SetFault({{"no_range", "none"}, {"times", 1}});
  auto none = Get({.headers = {"Range: bytes=10-19"}});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.header("accept-ranges"), "none");
  EXPECT_EQ(none.body.size(), content_.size());
}

TEST_F(TestbedFaultsTest, HeadStatusLeavesGetAlone) {
  // No times, so both HEAD requests are hit, while the GET is served normally.
  SetFault({{"head_status", 405}});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Get({.method = "HEAD"}).status, 405);
  auto get = Get();
  EXPECT_EQ(get.status, 200);
  EXPECT_TRUE(get.body == content_);
}

TEST_F(TestbedFaultsTest, WrongLengthAdvertisesAnotherSize) {
  // Twice the real length is advertised, so the body ends short and curl reports a partial file.
  SetFault({{"wrong_length", 200000}, {"times", 1}});
  auto longer = Get();
  EXPECT_EQ(longer.header("content-length"), "200000");
  EXPECT_EQ(longer.code, CURLE_PARTIAL_FILE);
  EXPECT_TRUE(longer.body == content_);

  // Advertising less: the client stops at the advertised length and takes it for whole.
  SetFault({{"wrong_length", 500}, {"times", 1}});
  auto shorter = Get();
  EXPECT_EQ(shorter.header("content-length"), "500");
  EXPECT_EQ(shorter.code, CURLE_OK);
  EXPECT_TRUE(shorter.body == content_.substr(0, 500));

  // method limits the fault to HEAD requests.
  SetFault({{"wrong_length", 123}, {"method", "HEAD"}, {"times", 1}});
  EXPECT_EQ(Get({.method = "HEAD"}).header("content-length"), "123");
}

TEST_F(TestbedFaultsTest, TimesAndMethodDecideWhichRequestsAreHit) {
  // The HEAD-only fault is set first, yet a GET passes over it without using up one of its two
  // times.
  SetFault({{"status", 500}, {"method", "HEAD"}, {"times", 2}});
  SetFault({{"status", 404}, {"times", 1}});
  EXPECT_EQ(Get().status, 404);                   // GET skips the HEAD-only fault
  EXPECT_EQ(Get({.method = "HEAD"}).status, 500);
  EXPECT_EQ(Get({.method = "HEAD"}).status, 500);
  EXPECT_EQ(Get({.method = "HEAD"}).status, 200);  // used up
  EXPECT_EQ(Get().status, 200);
  // The query is not part of the path a fault is set for.
  SetFault({{"status", 502}, {"times", 1}});
  EXPECT_EQ(Fetch(bed_->Url("/files/a.bin?x=1")).status, 502);
  // Another path is untouched.
  SetFault({{"status", 500}}, "/files/other.bin");
  EXPECT_EQ(Get().status, 200);
}

TEST_F(TestbedFaultsTest, FaultsApplyToBackendAnswersToo) {
  ASSERT_TRUE(bed_->SetAnswer("/v3/pczon_client_update", {{"body", {{"code", 0}}}}));
  // Three bytes of the serialized answer {"code":0} reach the client before the reset.
  SetFault({{"reset_after_bytes", 3}, {"times", 1}}, "/v3/pczon_client_update");
  auto cut = Fetch(bed_->Url("/v3/pczon_client_update"), {.method = "POST", .body = "{}"});
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, "{\"c");
  // The one-time fault is spent, so the whole answer follows.
  auto whole = Fetch(bed_->Url("/v3/pczon_client_update"), {.method = "POST", .body = "{}"});
  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(json::parse(whole.body), json({{"code", 0}}));
}

TEST_F(TestbedFaultsTest, InvalidFaultsAreRefused) {
  // In turn: a string status, zero times, a negative count, an unknown key, an unknown stall_then,
  // and a zero rate.
  for (const json& fault : {json{{"status", "500"}}, json{{"times", 0}},
                            json{{"reset_after_bytes", -1}}, json{{"frobnicate", true}},
                            json{{"stall_then", "later"}}, json{{"rate_bytes_per_sec", 0}}}) {
    SCOPED_TRACE(fault.dump());
    EXPECT_FALSE(bed_->SetFault("/files/a.bin", fault));
  }
  // None was stored, so the file is served unchanged.
  EXPECT_TRUE(Get().body == content_);
}

}  // namespace
