#pragma once
// A WinHTTP-shaped request object over libcurl: one object per request, three attempts,
// redirects followed (at most 10, only to http and https, never from HTTPS down to
// HTTP), the user's system proxy as a fallback when sending fails, text decoding by the
// answer's charset. Certificates are always verified.
//
// Each exchange is held to the network bounds (platform/network_bounds.h) whatever the
// timeouts say; a stricter timeout set by the caller holds instead.
//
// Texts are UTF-8 here where the Windows original holds wide strings.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "common/net/transfer_watch.h"

namespace net {

// Receives bytes received × 100.0 / Content-Length.
using ProgressCallback = std::function<void(double)>;

// Takes the final answer's body piece by piece at its offset (0 again when an attempt
// starts over). Returns 0 to go on, or an error code that ends the request with it.
using BodySink = std::function<std::uint32_t(std::uint64_t offset, std::string_view bytes)>;

// 0: no limit of the caller's own; the network bounds apply in every case. Send and
// receive limits are idle limits: no byte moving for that long ends the exchange.
struct WinHttpTimeouts {
  std::uint32_t resolve_ms = 0;
  std::uint32_t connect_ms = 60000;
  std::uint32_t send_ms = 30000;
  std::uint32_t receive_ms = 30000;
};

class WinHttpClient {
 public:
  explicit WinHttpClient(std::string url, ProgressCallback progress = {});
  ~WinHttpClient();
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  // One request: `method` is "GET", "POST", "get" or "post". Raw mode keeps the body as
  // bytes; text mode also decodes it into response_text. True when an attempt succeeded.
  bool Request(std::string_view method, bool raw_mode);

  // The status as a number; "404" when no status line was received.
  std::int32_t StatusCode() const;

  static constexpr int kAttempts = 3;

  std::string url;
  std::string host;
  std::string response_headers;
  std::string response_text;
  std::string charset = "utf-8";
  std::string body_buffer;  // raw body as received; its size is body_size
  std::uint64_t body_size = 0;
  ProgressCallback progress;
  std::uint32_t content_length = 0;
  std::string cookie;
  std::string post_data;
  std::string extra_headers;  // CR LF separated
  std::string proxy;
  std::uint32_t last_error = 0;
  std::string status_text;
  std::string user_agent = "vantrel_install";
  bool skip_charset = false;
  std::string proxy_user;
  std::string proxy_password;
  WinHttpTimeouts timeouts;
  // When set, the body goes here instead of into body_buffer, so a large download never
  // sits in memory.
  BodySink body_sink;
  // A longer body (announced or received) ends the request with error 223; 0: no bound.
  std::uint64_t max_body_bytes = 0;
  // When set, ends the request within about a second (no further attempt) with error
  // 12017, operation cancelled.
  const StopFlag* stop = nullptr;

 private:
  struct Hop;
  // kGiveUp: a failure another attempt cannot mend (body too large, sink failed).
  enum class AttemptResult { kDone, kSendFailed, kFailed, kGiveUp };

  AttemptResult Attempt(const std::string& method, bool raw_mode, const std::string& fallback_proxy,
                        const std::string& fallback_bypass);
  CURLcode PerformHop(const std::string& hop_url, const std::string& method, Hop& hop,
                      const std::string& fallback_proxy, const std::string& fallback_bypass);
  void ParseHeaders();
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);

  CURL* session_ = nullptr;
};

}  // namespace net
