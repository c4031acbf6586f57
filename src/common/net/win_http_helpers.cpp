/*
 * Runs single HTTP exchanges through WinHttpClient: a POST whose text body is returned, and a GET
 * whose body is streamed into an AtomicFileWriter. Each call creates a RequestMonitor before the
 * exchange and reports the final HttpResponse to it, including the early EINVAL return of a
 * download. ResultOf copies the headers, status and last error out of the client, so the client
 * can be destroyed inside its own scope before the report is made.
 */
#include "common/net/win_http_helpers.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/net/backend_paths.h"
#include "common/net/request_monitor.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace net {

namespace {

HttpResponse ResultOf(const WinHttpClient& client, std::string body) {
  HttpResponse response;
  response.body = std::move(body);
  response.headers = client.response_headers;
  response.http_code = client.StatusCode();
  // The client's last error is narrowed to the signed 32-bit error_code field.
  response.error_code = static_cast<std::int32_t>(client.last_error);
  return response;
}

}  // namespace

HttpResponse WinHttpPost(const std::string& url, const std::string& body, std::string_view content_type,
                         const StopFlag* stop) {
  RequestMonitor monitor(url, kMethodPost, body);
  HttpResponse response;
  {
    // The client lives in an inner scope, so it is destroyed before monitor.Report runs.
    WinHttpClient client(url);
    client.post_data = body;
    client.stop = stop;
    // Each header line ends in CRLF, and Content-Length is the body's byte count, for example 12
    // for a 12-byte body.
    client.extra_headers = fmt::format("Content-Length: {}\r\nContent-Type: {}\r\nVor-Access-Businessid: {}\r\n",
                                       body.size(), content_type, kBusinessId);
    client.Request("POST", false);
    response = ResultOf(client, client.response_text);
  }
  monitor.Report(response);
  return response;
}

HttpResponse WinHttpDownloadFile(const std::string& url, std::string_view file_path, ProgressCallback progress,
                                 const DownloadOptions& options) {
  // There is no request body to log for a download, so the monitor is given the text "null".
  RequestMonitor monitor(url, kMethodDownload, "null");
  HttpResponse response;
  const auto host = platform::ToHostPath(file_path);
  // A path that cannot be mapped to a host path fails with EINVAL before any request is made.
  if (!host) {
    response.error_code = EINVAL;
    monitor.Report(response);
    return response;
  }
  {
    // The writer is declared before the client, so it is destroyed after it; body_sink holds
    // references to file and written and must not outlive them.
    platform::AtomicFileWriter file(*host);
    std::uint64_t written = 0;
    WinHttpClient client(url, std::move(progress));
    client.max_body_bytes = options.max_bytes;
    client.stop = options.stop;
    client.body_sink = [&](std::uint64_t offset, std::string_view bytes) -> std::uint32_t {
      // Offset 0 after bytes were written means the transfer restarted. For example, if 500 bytes
      // were written and the next chunk comes at offset 0, the file is cut back to 0 bytes first.
      if (offset == 0 && written != 0) {
        // A new attempt: its body replaces what the last one wrote.
        if (::ftruncate(file.fd(), 0) != 0 || ::lseek(file.fd(), 0, SEEK_SET) != 0) return static_cast<std::uint32_t>(errno);
        written = 0;
      }
      // A nonzero return carries the errno of the failed write; 0 means the chunk was stored.
      if (!file.Write(bytes)) return static_cast<std::uint32_t>(file.error_number());
      written += bytes.size();
      // The observer sees each chunk only after it has been written to the file.
      if (options.observer) options.observer(offset, bytes);
      return 0;
    };
    client.Request("GET", true);
    response = ResultOf(client, std::string());
    // The writer commits only when IsFailed does not flag the response and at least one byte
    // arrived. A failed commit replaces error_code with the writer's errno.
    if (!IsFailed(response) && written > 0 && !file.Commit()) response.error_code = file.error_number();
    // Otherwise the temporary file goes with `file`.
  }
  monitor.Report(response);
  return response;
}

}  // namespace net
