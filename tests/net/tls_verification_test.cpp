// Certificates are checked on both transports: a server with a certificate of an unknown
// CA is refused, and VANTREL_CA_BUNDLE adds that CA. Also the redirect from HTTPS down to
// HTTP, which the WinHTTP-shaped client refuses to follow.

#include <thread>

#include <curl/curl.h>
#include <httplib.h>

#include "common/net/curl_transfer.h"
#include "common/net/win_errors.h"
#include "common/net/win_http_client.h"
#include "common/net/win_http_helpers.h"
#include "net_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace net {
namespace {

// Fixture for these tests: an HTTPS server on loopback with a self-signed certificate made for
// each test, running beside the testbed's plain HTTP server.
class TlsVerificationTest : public net_test::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    cert_ = (keys_.path() / "cert.pem").string();
    key_ = (keys_.path() / "key.pem").string();
    if (support::RunProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_, "-out", cert_,
                                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                        "subjectAltName=IP:127.0.0.1"}) != 0) {
      GTEST_SKIP() << "openssl could not make a test certificate";
    }
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Post("/v3/pczon_client_update", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"code":0})", "application/json");
    });
    const std::string plain_target = tb().Url("/files/plain.txt");
    // /down answers with a 302 to a plain HTTP URL on the testbed, so any request that follows the
    // redirect shows up in the testbed's request log.
    server_->Get("/down", [plain_target](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain_target, 302);
    });
    // Binding first gives a free port that is known before the listening thread starts.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // listen_after_bind blocks, so it runs on its own thread; the wait that follows keeps the
    // first request from arriving before the server accepts.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
    ::unsetenv("VANTREL_CA_BUNDLE");
  }
  // The server is stopped before the join because the listening thread only returns after stop;
  // the CA variable is cleared so it cannot carry into later tests.
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    ::unsetenv("VANTREL_CA_BUNDLE");
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  support::TempFolder keys_{"vantrel-net"};
  std::string cert_;
  std::string key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(TlsVerificationTest, UnknownCaIsRefusedOnBothTransportsUntilTheExtraBundleNamesIt) {
  const std::string url = Url("/v3/pczon_client_update");
  {
    SCOPED_TRACE("no extra bundle");
    const HttpResponse curl = PostJson(url, "{}");
    EXPECT_EQ(curl.error_code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(curl.body.empty());
    const HttpResponse win = WinHttpPost(url, "{}", "");
    EXPECT_EQ(win.error_code, static_cast<std::int32_t>(kWinHttpSecureFailure));
    // No status line ever arrived, and the WinHTTP-shaped path reads that as 404.
    EXPECT_EQ(win.http_code, 404);
  }
  {
    SCOPED_TRACE("the test CA as extra bundle");
    ::setenv("VANTREL_CA_BUNDLE", cert_.c_str(), 1);
    // With the self-signed certificate named as the extra bundle, it acts as its own CA, so both
    // transports now complete the exchange.
    const HttpResponse curl = PostJson(url, "{}");
    EXPECT_EQ(curl.error_code, 0);
    EXPECT_EQ(curl.http_code, 200);
    EXPECT_EQ(curl.body, R"({"code":0})");
    const HttpResponse win = WinHttpPost(url, "{}", "");
    EXPECT_EQ(win.error_code, 0);
    EXPECT_EQ(win.body, R"({"code":0})");
  }
}

TEST_F(TlsVerificationTest, RedirectFromHttpsToPlainHttpIsNotFollowed) {
  ASSERT_TRUE(tb().PutFile("/files/plain.txt", "plain"));
  ::setenv("VANTREL_CA_BUNDLE", cert_.c_str(), 1);

  WinHttpClient client(Url("/down"));
  // The request succeeds with the redirect answer itself: the 302 is kept as the status and
  // nothing from the plain server reaches the body.
  EXPECT_TRUE(client.Request("GET", false));

  EXPECT_EQ(client.StatusCode(), 302);
  EXPECT_EQ(client.response_text.find("plain"), std::string::npos);
  EXPECT_TRUE(Requests().empty());  // the plain server was never asked
}

}  // namespace
}  // namespace net
