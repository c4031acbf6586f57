#include "common/net/win_http_helpers.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "common/net/backend_paths.h"
#include "common/net/request_monitor.h"
#include "platform/paths.h"

namespace net {

namespace {

HttpResponse ResultOf(const WinHttpClient& client, std::string body) {
  HttpResponse response;
  response.body = std::move(body);
  response.headers = client.response_headers;
  response.http_code = client.StatusCode();
  response.error_code = static_cast<std::int32_t>(client.last_error);
  return response;
}

// errno of the failure, 0 when the whole body is on disk.
int WriteWholeFile(std::string_view file_path, const std::string& body) {
  const auto host = platform::ToHostPath(file_path);
  if (!host) return EINVAL;
  errno = 0;
  std::FILE* file = std::fopen(host->c_str(), "wb");
  if (file == nullptr) return errno != 0 ? errno : EIO;
  int error = 0;
  if (std::fwrite(body.data(), 1, body.size(), file) != body.size()) error = errno != 0 ? errno : EIO;
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    std::error_code ignored;
    std::filesystem::remove(*host, ignored);
  }
  return error;
}

}  // namespace

HttpResponse WinHttpPost(const std::string& url, const std::string& body, std::string_view content_type) {
  RequestMonitor monitor(url, kMethodPost, body);
  HttpResponse response;
  {
    WinHttpClient client(url);
    client.post_data = body;
    client.extra_headers = fmt::format("Content-Length: {}\r\nContent-Type: {}\r\nVor-Access-Businessid: {}\r\n",
                                       body.size(), content_type, kBusinessId);
    client.Request("POST", false);
    response = ResultOf(client, client.response_text);
  }
  monitor.Report(response);
  return response;
}

HttpResponse WinHttpDownloadFile(const std::string& url, std::string_view file_path, ProgressCallback progress) {
  RequestMonitor monitor(url, kMethodDownload, "null");
  HttpResponse response;
  {
    WinHttpClient client(url, std::move(progress));
    client.Request("GET", true);
    response = ResultOf(client, std::string());
    if (!client.body_buffer.empty()) {
      const int error = WriteWholeFile(file_path, client.body_buffer);
      if (error != 0) response.error_code = error;
    }
  }
  monitor.Report(response);
  return response;
}

}  // namespace net
