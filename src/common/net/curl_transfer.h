#pragma once
// The libcurl helpers: JSON posts, single-file downloads and the diagnosis upload. Each
// call is one self-contained exchange that ends with its "cgi_monitor" event.
//
// Every exchange is held to the network bounds: a connection not made within
// platform::ConnectTimeout(), or no byte moving either way for platform::IdleTimeout(),
// ends it with CURLE_OPERATION_TIMEDOUT. A set `stop` flag ends it within about a second
// with CURLE_ABORTED_BY_CALLBACK.
//
// File paths are Windows paths of the prefix ("C:\...").

#include <string>
#include <string_view>
#include <vector>

#include "common/net/http_response.h"
#include "common/net/transfer_watch.h"

namespace net {

// The three headers of a JSON post, in order. The empty Content-Type line makes libcurl
// drop its own Content-Type, so the request goes out without one.
std::vector<std::string> JsonPostHeaders(std::size_t body_length);

// POST of `body` with the JSON post headers.
HttpResponse PostJson(const std::string& url, const std::string& body, const StopFlag* stop = nullptr);

// POST of `body` with the given header lines. Redirects are not followed: a 3xx answer is
// returned as it is.
HttpResponse CurlPost(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                      const StopFlag* stop = nullptr);

// GET written straight into the file (created or truncated first). When the file cannot
// be created, error_code is the errno of the failed open, nothing is sent and no event is
// reported. A failed transfer leaves the partial file for the caller.
HttpResponse CurlDownloadFile(const std::string& url, std::string_view file_path, const StopFlag* stop = nullptr);

// Multipart POST of the file's content, streamed from disk (an unreadable file gives
// empty content). The response body is not collected. Its "cgi_monitor" event names the
// file and its size in place of the content.
HttpResponse UploadFile(const std::string& url, std::string_view file_path, const StopFlag* stop = nullptr);

}  // namespace net
