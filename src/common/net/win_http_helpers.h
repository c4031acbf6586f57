#pragma once
// The two calls over the WinHTTP-shaped client; each is one exchange with its
// "cgi_monitor" event. Callers repeat a failed libcurl exchange through these.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/net/http_response.h"
#include "common/net/win_http_client.h"

namespace net {

// POST in text mode with Content-Length, Content-Type and the business id; the answer is
// decoded by its charset and returned as UTF-8. http_code is the status (404 when none
// came), error_code the Win32 error of the last failure (0 on success).
HttpResponse WinHttpPost(const std::string& url, const std::string& body, std::string_view content_type,
                         const StopFlag* stop = nullptr);

struct DownloadOptions {
  // A body longer than this fails the download with error 223; 0: no bound.
  std::uint64_t max_bytes = 0;
  // Sees the body as it goes to disk; offset 0 again when an attempt starts over.
  std::function<void(std::uint64_t offset, std::string_view bytes)> observer;
  // Ends the download early when set (error 12017).
  const StopFlag* stop = nullptr;
};

// GET in raw mode, the body streamed to a new file beside the target (a Windows path of
// the prefix) that replaces it only once the exchange succeeded with a non-empty body: a
// failed, cut-off or refused download leaves the target as it was. A file that cannot be
// written makes the exchange fail with the errno of the failure.
HttpResponse WinHttpDownloadFile(const std::string& url, std::string_view file_path, ProgressCallback progress,
                                 const DownloadOptions& options = {});

}  // namespace net
