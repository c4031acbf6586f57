// The libcurl helpers against the testbed: what goes out on the wire, how answers are
// classified, and the "cgi_monitor" event of every exchange.

#include <cerrno>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/net/curl_transfer.h"
#include "net_test_support.h"
#include "tests/support/dead_url.h"
#include "tests/support/files.h"
#include "tests/support/upload_parts.h"

namespace net {
namespace {

using net_test::FailureKeys;
using net_test::Header;
using net_test::Keys;
using net_test::SuccessKeys;
using nlohmann::json;
using support::DeadUrl;

// The fixture provides the testbed, the recorded requests and events_, which collects every event
// the helpers report.
class CurlTransferTest : public net_test::NetFixture {};

TEST_F(CurlTransferTest, PostJsonSendsTheBodyAndExactlyItsThreeHeadersWithoutContentType) {
  ASSERT_TRUE(tb().SetAnswer("/v3/pczon_client_update", {{"status", 200}, {"body", {{"code", 0}}}}));
  const std::string body = R"({"a":1,"b":"\u4e2d"})";

  const HttpResponse response = PostJson(tb().Url("/v3/pczon_client_update"), body);

  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, R"({"code":0})");
  EXPECT_NE(response.headers.find("HTTP/1.1 200"), std::string::npos);
  const json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& request = requests[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["body"], body);
  EXPECT_EQ(Header(request, "Content-Type"), std::nullopt);
  EXPECT_EQ(Header(request, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(Header(request, "Vor-Access-Businessid"), "pc_zon");
  // The Content-Type line has an empty value, which libcurl turns into no header at all, matching
  // the absence checked above.
  EXPECT_EQ(JsonPostHeaders(body.size()),
            (std::vector<std::string>{"Content-Type: ", "Content-Length: 20", "Vor-Access-Businessid: pc_zon"}));
}

struct PostCase {
  const char* name;
  // fault overrides the configured "msg" answer; failed is what IsFailed must return, and only
  // failed cases carry the full request and response in the event.
  json fault;  // null: the configured answer
  int http_code;
  bool failed;
  std::size_t requests;
};

TEST_F(CurlTransferTest, CurlPostClassifiesEachAnswerAndReportsOneEventWithTheMatchingKeys) {
  const PostCase cases[] = {
      {"ok", nullptr, 200, false, 1},
      {"server error", {{"status", 500}, {"body", "boom"}}, 500, true, 1},
      {"not found", {{"status", 404}}, 404, true, 1},
      {"redirect is returned, not followed", {{"redirect", "/elsewhere"}}, 302, false, 1},
      {"empty 200 is a transport success", {{"empty_body", true}}, 200, false, 1},
  };
  const std::string path = "/pc_zon/pczon_get_downloader_policy";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tb().Reset());
    ASSERT_TRUE(tb().SetAnswer(path, {{"status", 200}, {"body", {{"msg", "SUCCESS"}}}}));
    if (!c.fault.is_null()) {
      ASSERT_TRUE(tb().SetFault(path, c.fault));
    }
    // Events pile up across iterations, so the count is taken before the call and exactly one new
    // event is expected.
    const std::size_t before = events_.Events().size();

    const HttpResponse response = CurlPost(tb().Url(path), {"X-Probe: 1"}, "payload");

    EXPECT_EQ(response.http_code, c.http_code);
    // HTTP error statuses leave error_code at 0: only transport errors set it.
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(IsFailed(response), c.failed);
    EXPECT_EQ(Requests().size(), c.requests);
    const auto events = events_.Events();
    ASSERT_EQ(events.size(), before + 1);
    const auto& event = events.back();
    EXPECT_EQ(event.code, "cgi_monitor");
    EXPECT_EQ(Keys(event.params), c.failed ? FailureKeys() : SuccessKeys());
    EXPECT_EQ(event.params.at("cgi_request_url"), tb().Url(path));
    EXPECT_EQ(event.params.at("cgi_request_method"), "Post");
    // The event's result is "-1" for a failed exchange and "0" otherwise.
    EXPECT_EQ(event.params.at("cgi_request_result"), c.failed ? "-1" : "0");
    if (c.failed) {
      EXPECT_EQ(event.params.at("cgi_request_body"), "payload");
      EXPECT_EQ(event.params.at("cgi_request_http_code"), std::to_string(c.http_code));
      EXPECT_EQ(event.params.at("cgi_request_error_code"), "0");
      EXPECT_EQ(event.params.at("cgi_request_response_body"), response.body);
      EXPECT_EQ(event.params.at("cgi_request_response_header"), response.headers);
    }
  }
}

TEST_F(CurlTransferTest, UnreachableBackendIsATransportErrorWithNoStatus) {
  // A dead address fails at connect, so no status is received and http_code stays 0.
  const std::string url = DeadUrl("/v3/pczon_client_update");
  const HttpResponse response = PostJson(url, "{}");
  EXPECT_EQ(response.http_code, 0);
  EXPECT_EQ(response.error_code, CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(IsFailed(response));
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Keys(events[0].params), FailureKeys());
  EXPECT_EQ(events[0].params.at("cgi_request_error_code"), std::to_string(CURLE_COULDNT_CONNECT));
  EXPECT_EQ(events[0].params.at("cgi_request_http_code"), "0");
  EXPECT_EQ(events[0].params.at("cgi_request_body"), "{}");
}

TEST_F(CurlTransferTest, DownloadWritesTheFileAndReportsADownloadEvent) {
  const std::string content(300000, 'z');
  ASSERT_TRUE(tb().PutFile("/files/a.bin", content));

  // The Windows path C:\a.bin lands at HostPath("a.bin"), and the body stays empty because the
  // content goes to the file.
  const HttpResponse response = CurlDownloadFile(tb().Url("/files/a.bin"), "C:\\a.bin");

  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(support::ReadFile(HostPath("a.bin")), content);
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Keys(events[0].params), SuccessKeys());
  EXPECT_EQ(events[0].params.at("cgi_request_method"), "Download");
}

TEST_F(CurlTransferTest, FailedDownloadReportsNullAsItsRequestBody) {
  const HttpResponse response = CurlDownloadFile(tb().Url("/files/missing.bin"), "C:\\missing.bin");
  EXPECT_EQ(response.http_code, 404);
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Keys(events[0].params), FailureKeys());
  // A download has no request body, so a failed one reports the text "null" in its place.
  EXPECT_EQ(events[0].params.at("cgi_request_body"), "null");
  EXPECT_EQ(events[0].params.at("cgi_request_http_code"), "404");
}

// The target file is opened before anything is sent: a missing folder yields ENOENT, no request
// and no event.
TEST_F(CurlTransferTest, DownloadIntoAMissingFolderSendsNothingAndReportsNoEvent) {
  const HttpResponse response = CurlDownloadFile(tb().Url("/files/a.bin"), "C:\\no\\such\\folder\\a.bin");
  EXPECT_EQ(response.error_code, ENOENT);
  EXPECT_EQ(response.http_code, 0);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(CurlTransferTest, UploadSendsTheThreePartsInOrderAndReportsTheFileByNameAndSize) {
  std::filesystem::create_directories(HostPath("logs"));
  // 1000 NUL bytes followed by "tail" would expose any copy that stops at the first zero or
  // truncates the end.
  const std::string content = std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(1000, '\0') + "tail";
  std::ofstream(HostPath("logs/diag.7z"), std::ios::binary) << content;
  // A 500 with a body, which shows that the upload's answer body is not collected even on failure.
  ASSERT_TRUE(tb().SetAnswer("/upload/callback_log", {{"status", 500}, {"body", "not kept"}}));

  const std::string url = tb().Url("/upload/callback_log?remote_path=a/b.7z");
  const HttpResponse response = UploadFile(url, "C:\\logs\\diag.7z");

  EXPECT_EQ(response.http_code, 500);
  EXPECT_TRUE(response.body.empty());  // the answer's body is not collected
  const json uploads = tb().Uploads();
  ASSERT_TRUE(uploads.is_array()) << tb().last_error();
  ASSERT_EQ(uploads.size(), 1u);
  const json& parts = uploads[0]["parts"];
  support::ExpectInstallerUploadParts(parts, content.size());
  // parts[2] is read below, so the test stops here when the helper's checks failed fatally.
  if (::testing::Test::HasFatalFailure()) return;
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  // The archive is streamed, never held whole: the event names it instead of carrying it.
  EXPECT_EQ(events[0].params.at("cgi_request_body"), fmt::format("diag.7z ({} bytes)", content.size()));
  EXPECT_EQ(events[0].params.at("cgi_request_method"), "Post");
  // The third part is the file part; the testbed's saved copy must match the file byte for byte.
  const std::string saved = support::ReadFile(parts[2]["saved_as"].get<std::string>());
  EXPECT_TRUE(saved == content) << "the streamed content differs from the file";
}

TEST_F(CurlTransferTest, UploadOfAnUnreadableFileSendsAnEmptyFilePart) {
  // A file that cannot be read is still uploaded, with a zero-length file part; the testbed's
  // default answer gives 200.
  const HttpResponse response = UploadFile(tb().Url("/upload/callback_log?remote_path=a/b.7z"), "C:\\no\\such.7z");
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.http_code, 200);
  const json uploads = tb().Uploads();
  ASSERT_TRUE(uploads.is_array() && uploads.size() == 1u) << uploads.dump();
  support::ExpectInstallerUploadParts(uploads[0]["parts"], 0);
}

}  // namespace
}  // namespace net
