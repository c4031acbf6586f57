#pragma once
// The result of every HTTP helper, whichever transport carried it.

#include <cstdint>
#include <string>

namespace net {

struct HttpResponse {
  std::string body;     // UTF-8 text for the post helpers; empty for the file helpers
  std::string headers;  // response headers as received, lines joined with CR LF
  std::int32_t http_code = 0;
  // 0, a libcurl result code, a Win32 error code or errno, depending on the helper.
  std::int32_t error_code = 0;
};

// A status above 399 or any error fails; a 3xx answer is a success.
inline bool IsFailed(const HttpResponse& response) {
  return response.http_code > 399 || response.error_code != 0;
}

// JSON endpoints also need a body to work with.
inline bool IsUsableAnswer(const HttpResponse& response) {
  return !IsFailed(response) && !response.body.empty();
}

}  // namespace net
