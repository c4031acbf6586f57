#pragma once
// The two calls over the WinHTTP-shaped client; each is one exchange with its
// "cgi_monitor" event. Callers repeat a failed libcurl exchange through these.

#include <string>
#include <string_view>

#include "common/net/http_response.h"
#include "common/net/win_http_client.h"

namespace net {

// POST in text mode with Content-Length, Content-Type and the business id; the answer is
// decoded by its charset and returned as UTF-8. http_code is the status (404 when none
// came), error_code the Win32 error of the last failure (0 on success).
HttpResponse WinHttpPost(const std::string& url, const std::string& body, std::string_view content_type);

// GET in raw mode; a non-empty body is then written to the file (a Windows path of the
// prefix) in one piece. A file that cannot be written makes the exchange fail with the
// errno of the failure and leaves no file behind.
HttpResponse WinHttpDownloadFile(const std::string& url, std::string_view file_path, ProgressCallback progress);

}  // namespace net
