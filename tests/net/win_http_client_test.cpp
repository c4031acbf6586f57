// The WinHTTP-shaped client against the testbed: attempts, method and URL checks,
// redirects, the cut-off page rule, charset decoding, progress and the proxy fallback.

#include <cstdlib>
#include <deque>

#include "common/net/win_errors.h"
#include "common/net/win_http_client.h"
#include "common/net/win_http_helpers.h"
#include "net_test_support.h"
#include "tests/support/dead_url.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace net {
namespace {

using net_test::FailureKeys;
using net_test::Header;
using net_test::Keys;
using net_test::SuccessKeys;
using nlohmann::json;
using support::DeadUrl;

// Runs the WinHTTP-shaped client and its helpers against the testbed; the inherited events_
// recorder holds the report events they emit.
class WinHttpClientTest : public net_test::NetFixture {};

// Only all-upper or all-lower GET and POST are accepted; mixed case, a trailing space, other
// methods and the empty string fail with kErrorInvalidParameter before anything is sent.
TEST_F(WinHttpClientTest, MethodMustBeExactlyGetOrPostInOneCase) {
  ASSERT_TRUE(tb().PutFile("/page.txt", "fine"));
  const struct {
    const char* method;
    bool accepted;
  } cases[] = {{"GET", true}, {"get", true}, {"POST", true}, {"post", true}, {"Get", false},
               {"GET ", false}, {"pOST", false}, {"PUT", false}, {"", false}};
  // Counts the accepted cases so far; comparing it with the testbed log after each case proves
  // that a refused method opened no request.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    WinHttpClient client(tb().Url("/page.txt"));
    const bool ok = client.Request(c.method, false);
    EXPECT_EQ(ok, c.accepted);
    if (c.accepted) {
      ++sent;
      EXPECT_EQ(client.last_error, 0u);
    } else {
      EXPECT_EQ(client.last_error, kErrorInvalidParameter);
      EXPECT_EQ(client.StatusCode(), 404);  // no status line
    }
    EXPECT_EQ(Requests().size(), sent);  // a refused method sends nothing
  }
}

// An empty URL is refused with kErrorPathNotFound, not with the invalid-parameter code used for a
// bad method.
TEST_F(WinHttpClientTest, EmptyUrlFailsWithPathNotFound) {
  WinHttpClient client("");
  EXPECT_FALSE(client.Request("GET", true));
  EXPECT_EQ(client.last_error, kErrorPathNotFound);
}

TEST_F(WinHttpClientTest, PostCarriesItsHeadersAndNothingOfTheLibraryDefaults) {
  ASSERT_TRUE(tb().SetAnswer("/pczonopen/pczon_recall", {{"status", 200}, {"body", {{"queue", json::array()}}}}));
  const HttpResponse response = WinHttpPost(tb().Url("/pczonopen/pczon_recall"), R"({"k":"v"})", "");

  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, R"({"queue":[]})");
  const json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], R"({"k":"v"})");
  // 9 is the byte length of {"k":"v"}.
  EXPECT_EQ(Header(requests[0], "Content-Length"), "9");
  // Sent empty, as given (the recorder lists an empty header as absent): never a default.
  const auto content_type = Header(requests[0], "Content-Type");
  EXPECT_TRUE(!content_type || content_type->empty()) << *content_type;
  EXPECT_EQ(Header(requests[0], "Vor-Access-Businessid"), "pc_zon");
  EXPECT_EQ(Header(requests[0], "User-Agent"), "vantrel_install");
  EXPECT_EQ(Header(requests[0], "Accept"), std::nullopt);
  // One event per exchange; a success carries exactly the SuccessKeys, compared in the order that
  // list gives them.
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Keys(events[0].params), SuccessKeys());
}

// With "times" 1 only the first connection is reset before any byte, so the second attempt gets
// the 201; the response reflects just that last attempt, with no trace of the earlier error.
TEST_F(WinHttpClientTest, AFailedFirstAttemptThenASuccessReportsTheSecondStatusAndNoError) {
  const std::string path = "/pc_zon/pczon_get_downloader_policy";
  ASSERT_TRUE(tb().SetAnswer(path, {{"status", 201}, {"body", {{"msg", "SUCCESS"}}}}));
  ASSERT_TRUE(tb().SetFault(path, {{"reset_after_bytes", 0}, {"times", 1}}));

  const HttpResponse response = WinHttpPost(tb().Url(path), "{}", "application/json");

  EXPECT_EQ(response.http_code, 201);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, R"({"msg":"SUCCESS"})");
  EXPECT_EQ(Requests().size(), 2u);
  // The retry does not pile the headers up.
  EXPECT_EQ(Header(Requests()[1], "Content-Length"), "2");
}

// Without "times" the reset hits every request, so all three attempts fail; the response keeps the
// status that arrived and the last attempt's error, and a single failure event carries the request
// body.
TEST_F(WinHttpClientTest, ABodyCutOffEveryTimeFailsAfterThreeAttemptsWithTheLastError) {
  const std::string path = "/pc_zon/pczon_get_downloader_policy";
  ASSERT_TRUE(tb().SetAnswer(path, {{"status", 200}, {"body", {{"msg", "SUCCESS"}}}}));
  ASSERT_TRUE(tb().SetFault(path, {{"reset_after_bytes", 0}}));

  const HttpResponse response = WinHttpPost(tb().Url(path), "{}", "");

  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_EQ(response.http_code, 200);  // the status came, the body did not
  EXPECT_EQ(response.error_code, static_cast<std::int32_t>(kWinHttpConnectionError));
  EXPECT_TRUE(response.body.empty());
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Keys(events[0].params), FailureKeys());
  EXPECT_EQ(events[0].params.at("cgi_request_error_code"), "12030");
  EXPECT_EQ(events[0].params.at("cgi_request_body"), "{}");
}

// DeadUrl points where nothing answers, so no status line ever comes and the code stays at the
// connection failure.
TEST_F(WinHttpClientTest, UnreachableHostFailsAllAttemptsWithCannotConnectAndReadsAs404) {
  const HttpResponse response = WinHttpPost(DeadUrl("/v3/pczon_client_update"), "{}", "");
  EXPECT_EQ(response.http_code, 404);  // no status line ever came
  EXPECT_EQ(response.error_code, static_cast<std::int32_t>(kWinHttpCannotConnect));
}

// The redirect rule makes /start.bin point at the target, so one attempt makes two requests; the
// file lands at the prefix path HostPath gives for C:\target.bin.
TEST_F(WinHttpClientTest, RedirectsAreFollowedWithinOneAttempt) {
  ASSERT_TRUE(tb().PutFile("/moved/target.bin", "landed"));
  ASSERT_TRUE(tb().SetFault("/start.bin", {{"redirect", "/moved/target.bin"}}));

  const HttpResponse response = WinHttpDownloadFile(tb().Url("/start.bin"), "C:\\target.bin", {});

  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(support::ReadFile(HostPath("target.bin")), "landed");
  EXPECT_EQ(Requests().size(), 2u);
}

// Each case ends in kWinHttpRedirectFailed with no file written; a file: or ftp: Location allows
// one request per attempt, and the loop allows the first request plus ten hops per attempt over
// three attempts, hence 3 * 11.
TEST_F(WinHttpClientTest, RedirectsGoOnlyToHttpAndEndAfterTenHops) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> redirects;  // path -> Location
    std::size_t max_requests;
  } cases[] = {
      {"to a local file", {{"/r.bin", "file:///etc/passwd"}}, 3},
      {"to another protocol", {{"/r.bin", "ftp://127.0.0.1:1/x"}}, 3},
      {"in a loop", {{"/r.bin", "/loop.bin"}, {"/loop.bin", "/r.bin"}}, 3 * 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset clears the previous case's rules and request log, and the removal makes the exists
    // check speak only for this case.
    ASSERT_TRUE(tb().Reset());
    std::filesystem::remove(HostPath("r.bin"));
    for (const auto& [path, location] : c.redirects) ASSERT_TRUE(tb().SetFault(path, {{"redirect", location}}));

    const HttpResponse response = WinHttpDownloadFile(tb().Url("/r.bin"), "C:\\r.bin", {});

    EXPECT_EQ(response.error_code, static_cast<std::int32_t>(kWinHttpRedirectFailed));
    EXPECT_FALSE(std::filesystem::exists(HostPath("r.bin")));
    EXPECT_LE(Requests().size(), c.max_requests);
  }
}

TEST_F(WinHttpClientTest, DownloadsStreamWithinTheirBoundAndLandOnlyWhenWhole) {
  const std::string content(300000, 'q');
  ASSERT_TRUE(tb().PutFile("/files/q.bin", content));
  const auto target = HostPath("q.bin");
  const auto download = [&](std::uint64_t max_bytes) {
    DownloadOptions options;
    options.max_bytes = max_bytes;
    return WinHttpDownloadFile(tb().Url("/files/q.bin"), "C:\\q.bin", {}, options);
  };
  std::filesystem::create_directories(target.parent_path());
  // An older file at the target lets each case check that a failed download leaves it as it was.
  support::WriteFile(target, "the old file");
  {
    SCOPED_TRACE("cut off on every attempt");
    // Each attempt is cut after 100000 of the 300000 bytes: three requests, and the old file
    // survives.
    ASSERT_TRUE(tb().SetFault("/files/q.bin", {{"reset_after_bytes", 100000}}));
    const HttpResponse response = download(0);
    EXPECT_TRUE(IsFailed(response));
    EXPECT_EQ(Requests().size(), 3u);
    EXPECT_EQ(support::ReadFile(target), "the old file");
  }
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced longer than the bound" : "longer than the bound, length unknown");
    ASSERT_TRUE(tb().Reset());
    if (!announced) {
      ASSERT_TRUE(tb().SetFault("/files/q.bin", {{"unsized", true}}));
    }
    // 299999 is one byte under the content size; whether the length is announced or the body is
    // unsized, the download ends with kErrorFileTooLarge after one request and is not retried.
    const HttpResponse response = download(299999);
    EXPECT_EQ(response.error_code, static_cast<std::int32_t>(kErrorFileTooLarge));
    EXPECT_EQ(Requests().size(), 1u) << "not tried again";
    EXPECT_EQ(support::ReadFile(target), "the old file");
  }
  {
    SCOPED_TRACE("at the bound, after a cut-off attempt");
    ASSERT_TRUE(tb().Reset());
    // Only the first attempt is cut; the second delivers all 300000 bytes, and a bound equal to
    // the size is accepted.
    ASSERT_TRUE(tb().SetFault("/files/q.bin", {{"reset_after_bytes", 100000}, {"times", 1}}));
    std::string seen;
    DownloadOptions options;
    options.max_bytes = content.size();
    options.observer = [&](std::uint64_t offset, std::string_view bytes) {
      // The observer receives each chunk with its file offset; offset 0 marks a new attempt, so
      // clearing there drops the cut attempt's bytes and seen matches content only if the retry
      // starts from zero.
      if (offset == 0) seen.clear();
      seen += bytes;
    };
    const HttpResponse response = WinHttpDownloadFile(tb().Url("/files/q.bin"), "C:\\q.bin", {}, options);
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(support::ReadFile(target), content);
    EXPECT_EQ(seen, content) << "the observer starts over with the attempt";
  }
  // After all three cases only q.bin remains in the folder: no partial or temporary file from a
  // cut or refused attempt is left behind.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"q.bin"}) << "no temporary file stays";
}

// In text mode a 200 HTML page without its end counts as cut off, is fetched three times and ends
// in kErrorInvalidData with status 200; a whole page takes one request, and raw mode does not
// apply the check.
TEST_F(WinHttpClientTest, ACutOffHtmlPageIsFetchedThreeTimesAndEndsWithInvalidData) {
  ASSERT_TRUE(tb().SetAnswer("/cut.html", {{"status", 200}, {"body", "<html><body>half a page"}}));
  ASSERT_TRUE(tb().SetAnswer("/whole.html", {{"status", 200}, {"body", "<html><body>all</body></html>"}}));
  const struct {
    const char* name;
    const char* path;
    bool raw;
    bool ok;
    std::size_t requests;
  } cases[] = {
      {"cut-off page in text mode", "/cut.html", false, false, 3},
      {"whole page", "/whole.html", false, true, 1},
      {"cut-off page in raw mode is just bytes", "/cut.html", true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The testbed log accumulates over the cases, so each case counts only the requests it added.
    const std::size_t before = Requests().size();
    WinHttpClient client(tb().Url(c.path));
    EXPECT_EQ(client.Request("GET", c.raw), c.ok);
    EXPECT_EQ(client.last_error, c.ok ? 0u : kErrorInvalidData);
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_EQ(Requests().size() - before, c.requests);
  }
}

TEST_F(WinHttpClientTest, TextIsDecodedByTheCharsetOfTheAnswer) {
  // "中文" in the ANSI code page (GBK), and broken UTF-8.
  std::ofstream(served_.path() / "gbk.txt", std::ios::binary) << "\xD6\xD0\xCE\xC4";
  std::ofstream(served_.path() / "broken.txt", std::ios::binary) << "ok\xFF!";
  ASSERT_TRUE(tb().SetAnswer("/gbk", {{"status", 200},
                                      {"body_file", "gbk.txt"},
                                      {"headers", {{"Content-Type", "text/plain; charset=gbk"}}}}));
  ASSERT_TRUE(tb().SetAnswer("/broken", {{"status", 200},
                                         {"body_file", "broken.txt"},
                                         {"headers", {{"Content-Type", "text/plain; charset=UTF-8"}}}}));
  const struct {
    const char* path;
    const char* charset;
    std::string text;
  } cases[] = {{"/gbk", "gbk", "\xE4\xB8\xAD\xE6\x96\x87"}, {"/broken", "UTF-8", "ok\xEF\xBF\xBD!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResponse response = WinHttpPost(tb().Url(c.path), "{}", "");
    EXPECT_EQ(response.body, c.text);
    WinHttpClient client(tb().Url(c.path));
    // Raw mode records the charset from the Content-Type but leaves response_text empty.
    ASSERT_TRUE(client.Request("POST", true));
    EXPECT_EQ(client.charset, c.charset);
    EXPECT_EQ(client.response_text, "");  // raw mode keeps only bytes
  }
}

// A 1 MiB download reports percentages that start at 0, end at 100 and never go down.
TEST_F(WinHttpClientTest, ProgressRunsFromZeroToOneHundredByContentLength) {
  const std::string content(1 << 20, 'p');
  ASSERT_TRUE(tb().PutFile("/files/big.bin", content));
  std::vector<double> seen;

  const HttpResponse response =
      WinHttpDownloadFile(tb().Url("/files/big.bin"), "C:\\big.bin", [&](double percent) { seen.push_back(percent); });

  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(support::ReadFile(HostPath("big.bin")), content);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// C:\missing does not exist in the prefix, so the write fails with ENOENT after a 200; no folder
// is created and one failure event is emitted.
TEST_F(WinHttpClientTest, DownloadThatCannotBeWrittenFailsAndLeavesNoFile) {
  ASSERT_TRUE(tb().PutFile("/files/a.bin", "abc"));
  const HttpResponse response = WinHttpDownloadFile(tb().Url("/files/a.bin"), "C:\\missing\\a.bin", {});
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(HostPath("missing")));
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Keys(events[0].params), FailureKeys());
}

// Proxy variables of the environment, set for one test and restored after.
class ProxyEnvironment {
 public:
  // Every proxy variable, in both spellings, is saved and unset first so nothing from the host
  // changes the route; then only http_proxy is set, and the ScopedEnv objects restore the old
  // values on destruction.
  explicit ProxyEnvironment(const std::string& http_proxy) {
    for (const char* name : kNames) saved_.emplace_back(name).Unset();
    ::setenv("http_proxy", http_proxy.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  // A deque grows without moving its elements, so each ScopedEnv stays where it was constructed.
  std::deque<support::ScopedEnv> saved_;
};

// A proxy from the environment is used only after a send fails: with a reachable host and a dead
// proxy the request goes direct; with a dead host it goes through the proxy on the next attempt.
TEST_F(WinHttpClientTest, SystemProxyIsOnlyAFallbackAfterASendFailure) {
  ASSERT_TRUE(tb().PutFile("/files/p.txt", "via"));
  const std::string testbed_origin = tb().Url("");
  {
    SCOPED_TRACE("reachable host, dead proxy: goes direct");
    ProxyEnvironment proxy(DeadUrl(""));
    WinHttpClient client(tb().Url("/files/p.txt"));
    EXPECT_TRUE(client.Request("GET", false));
    EXPECT_EQ(client.response_text, "via");
  }
  {
    SCOPED_TRACE("dead host, working proxy: the next attempt goes through the proxy");
    ProxyEnvironment proxy(testbed_origin);
    const std::string target = DeadUrl("/files/p.txt");
    const std::size_t before = Requests().size();
    WinHttpClient client(target);
    client.Request("GET", false);
    const json requests = Requests();
    // Exactly one more request reaches the testbed: the direct attempts to the dead host never get
    // there, only the proxied one does.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_FALSE(client.status_text.empty()) << "no answer came through the proxy";
  }
}

}  // namespace
}  // namespace net
