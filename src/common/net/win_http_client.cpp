/*
 * Performs one GET or POST with libcurl as a WinHTTP-style request object. Request validates the
 * method and URL, then runs up to kAttempts attempts; Attempt follows redirects hop by hop, each
 * hop one PerformHop on a single reused easy handle, with OnHeader and OnBody collecting the
 * answer through a per-hop Hop. After the last hop ParseHeaders reads charset and Content-Length
 * and the body is decoded; results land in the public fields, last_error holding the Win32 code.
 */
#include "common/net/win_http_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/net/system_proxy.h"
#include "common/net/text_decode.h"
#include "common/net/tls_options.h"
#include "common/net/win_errors.h"
#include "platform/text.h"

namespace net {

namespace {

// Bounds on the host and on the path with its query, checked before any exchange; a host of 260 or
// more characters is refused.
constexpr size_t kHostBuffer = 260;
constexpr size_t kPathBuffer = 1300;
constexpr int kMaxRedirects = 10;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Empty for a missing part or any parse error; the libcurl-allocated string is copied and then
// freed.
std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

struct HeaderLine {
  std::string name;
  std::string value;
};

// Header lines of the request, a repeated name coalesced into one value joined by "; ".
void AddHeaders(std::vector<HeaderLine>& lines, std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find("\r\n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    const size_t colon = line.find(':');
    // Lines without a colon, or starting with one, are skipped.
    if (colon == std::string_view::npos || colon == 0) continue;
    HeaderLine header{std::string(platform::TrimAscii(line.substr(0, colon))),
                      std::string(platform::TrimAscii(line.substr(colon + 1)))};
    // Names match case-insensitively and the first spelling is kept: "X-A: 1" then "x-a: 2" give
    // "X-A: 1; 2"; a repeat with an empty value adds nothing.
    auto same = std::find_if(lines.begin(), lines.end(), [&](const HeaderLine& h) { return platform::EqualsNoCase(h.name, header.name); });
    if (same == lines.end()) {
      lines.push_back(std::move(header));
    } else if (!header.value.empty()) {
      same->value = same->value.empty() ? header.value : same->value + "; " + header.value;
    }
  }
}

bool HasHeader(const std::vector<HeaderLine>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [&](const HeaderLine& h) { return platform::EqualsNoCase(h.name, name); });
}

// Other 3xx statuses, such as 304, are treated as final answers.
bool IsRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

// Per-hop state handed to OnHeader and OnBody as their user pointer; a fresh one per hop, so
// headers_parsed restarts with each answer.
struct WinHttpClient::Hop {
  WinHttpClient* client;
  bool headers_parsed = false;
  std::uint32_t stop_error = 0;  // why OnBody ended the transfer
};

namespace {

// Where a redirect may lead: http or https, and from https only to https.
bool RedirectAllowed(const std::string& from, const std::string& to) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, to.c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = platform::AsciiLower(UrlPart(parsed.get(), CURLUPART_SCHEME));
  if (scheme == "https") return true;
  return scheme == "http" && !platform::StartsWithNoCase(from, "https:");
}

}  // namespace

WinHttpClient::WinHttpClient(std::string url_in, ProgressCallback progress_in)
    : url(std::move(url_in)), progress(std::move(progress_in)) {}

WinHttpClient::~WinHttpClient() {
  if (session_ != nullptr) curl_easy_cleanup(session_);
}

std::int32_t WinHttpClient::StatusCode() const {
  // A status that is not a number parses as 0.
  const std::string text = status_text.empty() ? std::string("404") : status_text;
  std::int32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool WinHttpClient::Request(std::string_view method_in, bool raw_mode) {
  if (url.empty()) {
    last_error = kErrorPathNotFound;
    return false;
  }
  std::string method;
  // Only these exact spellings pass; "Get" is refused with 87.
  if (method_in == "GET" || method_in == "get") {
    method = "GET";
  } else if (method_in == "POST" || method_in == "post") {
    method = "POST";
  } else {
    last_error = kErrorInvalidParameter;
    return false;
  }
  // One easy handle, made on first use and freed by the destructor, serves every hop and attempt.
  if (session_ == nullptr) {
    EnsureCurlGlobal();
    session_ = curl_easy_init();
    if (session_ == nullptr) {
      last_error = kErrorNotEnoughMemory;
      return false;
    }
  }

  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    last_error = kWinHttpInvalidUrl;
    return false;
  }
  const std::string scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    last_error = kWinHttpUnrecognizedScheme;
    return false;
  }
  const std::string url_host = UrlPart(parsed.get(), CURLUPART_HOST);
  // The path carries the query, so the 1300-character bound covers both.
  const std::string path = UrlPart(parsed.get(), CURLUPART_PATH) + [&] {
    const std::string query = UrlPart(parsed.get(), CURLUPART_QUERY);
    return query.empty() ? query : "?" + query;
  }();
  if (url_host.empty() || url_host.size() >= kHostBuffer || path.size() >= kPathBuffer) {
    last_error = kErrorInsufficientBuffer;
    return false;
  }
  // host is set only once the URL passed every check.
  host = url_host;

  std::string fallback_proxy;
  std::string fallback_bypass;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Also where a stop ended the last attempt: none follows it.
    if (StopRequested(stop)) {
      last_error = kWinHttpOperationCancelled;
      return false;
    }
    const AttemptResult result = Attempt(method, raw_mode, fallback_proxy, fallback_bypass);
    if (result == AttemptResult::kDone) return true;
    if (result == AttemptResult::kGiveUp) return false;
    // kFailed simply retries with the same settings; with no proxy in the environment, later
    // attempts stay direct.
    if (result == AttemptResult::kSendFailed) {
      // The user's proxy is tried from the next attempt on.
      if (auto system = ReadSystemProxy(scheme)) {
        fallback_proxy = system->proxy;
        fallback_bypass = system->bypass;
      }
    }
  }
  // All attempts failed; last_error holds the last attempt's code.
  return false;
}

WinHttpClient::AttemptResult WinHttpClient::Attempt(const std::string& method, bool raw_mode,
                                                    const std::string& fallback_proxy,
                                                    const std::string& fallback_bypass) {
  std::string hop_url = url;
  std::string hop_method = method;
  for (int redirects = 0;; ++redirects) {
    Hop hop{this};
    // Each hop starts from empty headers and body, so only the final answer's remain.
    response_headers.clear();
    body_buffer.clear();
    body_size = 0;
    const CURLcode code = PerformHop(hop_url, hop_method, hop, fallback_proxy, fallback_bypass);
    long status = 0;
    curl_easy_getinfo(session_, CURLINFO_RESPONSE_CODE, &status);
    // With no status received, status_text keeps what an earlier hop or attempt left.
    if (status > 0) status_text = std::to_string(status);
    // Checked before the libcurl code, which in that case is a write error.
    if (hop.stop_error != 0) {
      last_error = hop.stop_error;
      return AttemptResult::kGiveUp;
    }
    if (code != CURLE_OK) {
      last_error = Win32ErrorOf(code);
      curl_off_t connect_time = 0;
      curl_easy_getinfo(session_, CURLINFO_CONNECT_TIME_T, &connect_time);
      // A send failure counts only when no status arrived; the proxy fallback then applies from
      // the next attempt.
      if (status == 0 && IsSendFailure(code, connect_time > 0)) return AttemptResult::kSendFailed;
      // Includes a body cut off mid-way: a partial answer never counts as a success.
      return AttemptResult::kFailed;
    }
    char* location = nullptr;
    curl_easy_getinfo(session_, CURLINFO_REDIRECT_URL, &location);
    // A 3xx without a Location, or a non-redirect status, ends the chain with this answer as the
    // result.
    if (!IsRedirect(status) || location == nullptr) break;
    // Never from HTTPS down to plain HTTP: the redirect answer itself is the result.
    if (platform::StartsWithNoCase(hop_url, "https:") && platform::StartsWithNoCase(location, "http:")) break;
    // Nowhere but http and https: a redirect to a file or another protocol fails.
    if (!RedirectAllowed(hop_url, location)) {
      last_error = kWinHttpRedirectFailed;
      return AttemptResult::kFailed;
    }
    // redirects counts hops already followed, so the eleventh redirect answer fails.
    if (redirects >= kMaxRedirects) {
      last_error = kWinHttpRedirectFailed;
      return AttemptResult::kFailed;
    }
    hop_url = location;
    // 303 always turns into GET, as do 301 and 302 after a POST; 307 and 308 keep the method and,
    // since post_data is reused, the body.
    if (status == 303 || ((status == 301 || status == 302) && hop_method == "POST")) hop_method = "GET";
  }

  ParseHeaders();
  // A last progress report at the end, e.g. 1000 of 1000 bytes gives 100.0.
  if (progress && content_length != 0) progress(static_cast<double>(body_size) * 100.0 / content_length);
  if (!raw_mode) response_text = DecodeResponseText(body_buffer, charset);
  // The tags are matched exactly, in lowercase only.
  if (method == "GET" && !raw_mode && response_text.find("<html>") != std::string::npos &&
      response_text.find("</html>") == std::string::npos) {
    // A cut-off page: fetched again.
    last_error = kErrorInvalidData;
    return AttemptResult::kFailed;
  }
  last_error = 0;
  return AttemptResult::kDone;
}

CURLcode WinHttpClient::PerformHop(const std::string& hop_url, const std::string& method, Hop& hop,
                                   const std::string& fallback_proxy, const std::string& fallback_bypass) {
  CURL* curl = session_;
  // Clears every option the previous hop set, so each hop starts from libcurl's defaults.
  curl_easy_reset(curl);
  // tls and watch are locals that outlive curl_easy_perform below, as both require.
  TlsVerification tls;
  // Send and receive collapse into one idle bound, the larger of the two: 30000 and 0 give 30000,
  // and both 0 leave the platform bound.
  const auto idle_ms = std::max(timeouts.send_ms, timeouts.receive_ms);
  TransferWatch watch(stop, std::chrono::milliseconds(timeouts.connect_ms), std::chrono::milliseconds(idle_ms));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, hop_url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Attempt follows redirects one hop at a time, so each target is checked first.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");

  std::vector<HeaderLine> lines;
  AddHeaders(lines, extra_headers);
  // Sent through AddHeaders too, so a Cookie already in extra_headers is joined: "a=1" there and
  // cookie "b=2" send "Cookie: a=1; b=2".
  if (!cookie.empty()) AddHeaders(lines, "Cookie: " + cookie);
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    // "Name;" is libcurl's form for a header sent with an empty value.
    texts.push_back(line.value.empty() ? line.name + ";" : line.name + ": " + line.value);
  }
  // Only what the caller asked for goes out: none of libcurl's own defaults.
  if (!HasHeader(lines, "Accept")) texts.emplace_back("Accept:");
  if (!HasHeader(lines, "Expect")) texts.emplace_back("Expect:");
  if (method == "POST" && !HasHeader(lines, "Content-Type")) texts.emplace_back("Content-Type:");
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& text : texts) {
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    if (grown == nullptr) return CURLE_OUT_OF_MEMORY;
    // curl_slist_append returns the same head once the list is non-empty; releasing first keeps
    // reset from freeing the list it just got. On failure the old list is unchanged and the
    // deleter frees it.
    list.release();
    list.reset(grown);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());

  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so post_data must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_data.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_data.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  if (!proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    // An empty no-proxy list lets no host bypass the caller's proxy, whatever NO_PROXY says.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!proxy_user.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy_user.c_str());
    if (!proxy_password.empty()) curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy_password.c_str());
  } else if (!fallback_proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, fallback_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, fallback_bypass.c_str());
  } else {
    // Direct, whatever the environment says; the system proxy is the fallback.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &WinHttpClient::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WinHttpClient::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  tls.Apply(curl);
  watch.Apply(curl);
  const CURLcode code = watch.Outcome(curl_easy_perform(curl));
  // The header list is freed when this function returns, so the handle must stop pointing at it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // The handle outlives this hop: nothing may point into it any more.
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  return code;
}

// The run of characters after the first `marker` that satisfy `allowed`; nullopt when
// the marker is missing or nothing follows it.
template <typename Allowed>
static std::optional<std::string> ValueAfter(const std::string& text, std::string_view marker, Allowed allowed) {
  // Keeps looking past a marker followed by no allowed character: in "charset=; charset=utf-8" the
  // result is "utf-8".
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    size_t end = at + marker.size();
    while (end < text.size() && allowed(text[end])) ++end;
    if (end > at + marker.size()) return text.substr(at + marker.size(), end - at - marker.size());
  }
  return std::nullopt;
}

void WinHttpClient::ParseHeaders() {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_charset = [&](char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  };
  if (!skip_charset) {
    // The match is case-sensitive and takes the first usable "charset=" anywhere in the headers,
    // not only in Content-Type.
    if (auto value = ValueAfter(response_headers, "charset=", is_charset)) charset = *value;
  }
  // Only "Content-Length: " spelled exactly so, with one space, is found; without it
  // content_length keeps its earlier value.
  if (auto digits = ValueAfter(response_headers, "Content-Length: ", is_digit)) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    (void)end;
    // Out-of-range values clamp: 5000000000 becomes 4294967295.
    if (error != std::errc() || value > std::numeric_limits<std::uint32_t>::max()) {
      value = std::numeric_limits<std::uint32_t>::max();
    }
    content_length = static_cast<std::uint32_t>(value);
  }
}

size_t WinHttpClient::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  hop->client->response_headers.append(data, size * count);
  // Returning the full count lets the transfer go on; any other value would abort it.
  return size * count;
}

size_t WinHttpClient::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  WinHttpClient& client = *hop->client;
  const size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(client.session_, CURLINFO_RESPONSE_CODE, &status);
  const bool redirect = IsRedirect(status);
  // A redirect's body gets no parsing or progress, and below it never reaches body_sink.
  if (!redirect) {
    // Headers are complete by the first body piece, so charset and content_length are ready for
    // the progress report.
    if (!hop->headers_parsed) {
      client.ParseHeaders();
      hop->headers_parsed = true;
      curl_off_t announced = -1;
      curl_easy_getinfo(client.session_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      // An announced length over the limit ends the transfer before any body byte is stored.
      if (client.max_body_bytes != 0 && announced > 0 &&
          static_cast<std::uint64_t>(announced) > client.max_body_bytes) {
        hop->stop_error = kErrorFileTooLarge;
        return 0;
      }
    }
    if (client.progress && client.content_length != 0) {
      // Reports bytes before this piece: 400 stored of 1000 gives 40.0.
      client.progress(static_cast<double>(client.body_size) * 100.0 / client.content_length);
    }
  }
  // Also covers bodies without an announced length: with a 1000-byte limit, 900 stored plus a
  // 200-byte piece stops.
  if (client.max_body_bytes != 0 && client.body_size + bytes > client.max_body_bytes) {
    hop->stop_error = kErrorFileTooLarge;
    // Returning 0 makes libcurl end with CURLE_WRITE_ERROR; Attempt then reports stop_error
    // instead.
    return 0;
  }
  if (client.body_sink && !redirect) {
    if (const std::uint32_t error = client.body_sink(client.body_size, std::string_view(data, bytes)); error != 0) {
      hop->stop_error = error;
      return 0;
    }
  } else {
    client.body_buffer.append(data, bytes);
  }
  // body_size counts sink bytes too, and is the offset handed to the next sink call.
  client.body_size += bytes;
  return bytes;
}

}  // namespace net
