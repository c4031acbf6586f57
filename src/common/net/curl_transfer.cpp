#include "common/net/curl_transfer.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/net/backend_paths.h"
#include "common/net/request_monitor.h"
#include "common/net/tls_options.h"
#include "platform/paths.h"

namespace net {

namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

size_t AppendTo(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

EasyHandle NewHandle() {
  EnsureCurlGlobal();
  return EasyHandle(curl_easy_init());
}

void CollectHeaders(CURL* curl, HttpResponse& response) {
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AppendTo);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
}

void ReadCode(CURL* curl, HttpResponse& response) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  response.http_code = static_cast<std::int32_t>(code);
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> JsonPostHeaders(std::size_t body_length) {
  return {"Content-Type: ", fmt::format("Content-Length: {}", body_length),
          fmt::format("Vor-Access-Businessid: {}", kBusinessId)};
}

HttpResponse PostJson(const std::string& url, const std::string& body) {
  return CurlPost(url, JsonPostHeaders(body.size()), body);
}

HttpResponse CurlPost(const std::string& url, const std::vector<std::string>& headers, const std::string& body) {
  RequestMonitor monitor(url, kMethodPost, body);
  HttpResponse response;
  {
    EasyHandle curl = NewHandle();
    if (!curl) {
      response.error_code = CURLE_FAILED_INIT;
      monitor.Report(response);
      return response;
    }
    HeaderList list;
    for (const auto& line : headers) {
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown == nullptr) {
        response.error_code = CURLE_OUT_OF_MEMORY;
        monitor.Report(response);
        return response;
      }
      list.release();
      list.reset(grown);
    }
    TlsVerification tls;
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &AppendTo);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
    CollectHeaders(curl.get(), response);
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    tls.Apply(curl.get());
    response.error_code = curl_easy_perform(curl.get());
    ReadCode(curl.get(), response);
  }
  monitor.Report(response);
  return response;
}

HttpResponse CurlDownloadFile(const std::string& url, std::string_view file_path) {
  HttpResponse response;
  const auto host = platform::ToHostPath(file_path);
  if (!host) {
    response.error_code = EINVAL;
    return response;
  }
  errno = 0;
  std::FILE* file = std::fopen(host->c_str(), "wb");
  if (file == nullptr) {
    response.error_code = errno != 0 ? errno : EIO;
    return response;
  }
  RequestMonitor monitor(url, kMethodDownload, "null");
  EasyHandle curl = NewHandle();
  if (!curl) {
    std::fclose(file);
    response.error_code = CURLE_FAILED_INIT;
    monitor.Report(response);
    return response;
  }
  TlsVerification tls;
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file);
  CollectHeaders(curl.get(), response);
  tls.Apply(curl.get());
  response.error_code = curl_easy_perform(curl.get());
  // A file that cannot be completed on disk is a failed download too.
  if (std::fclose(file) != 0 && response.error_code == 0) response.error_code = CURLE_WRITE_ERROR;
  ReadCode(curl.get(), response);
  curl.reset();
  monitor.Report(response);
  return response;
}

HttpResponse UploadFile(const std::string& url, std::string_view file_path) {
  std::string content;
  if (const auto host = platform::ToHostPath(file_path)) content = ReadWholeFile(*host).value_or(std::string());
  RequestMonitor monitor(url, kMethodPost, content);
  HttpResponse response;
  {
    EasyHandle curl = NewHandle();
    if (!curl) {
      response.error_code = CURLE_FAILED_INIT;
      monitor.Report(response);
      return response;
    }
    std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(curl.get()));
    const auto add_part = [&](const char* name, const char* data, size_t size, const char* file_name) {
      curl_mimepart* part = curl_mime_addpart(form.get());
      if (part == nullptr) return false;
      curl_mime_name(part, name);
      curl_mime_data(part, data, size);
      if (file_name != nullptr) curl_mime_filename(part, file_name);
      return true;
    };
    if (!form || !add_part("cache-control:", "no-cache", CURL_ZERO_TERMINATED, nullptr) ||
        !add_part("content-type:", "multipart/form-data", CURL_ZERO_TERMINATED, nullptr) ||
        !add_part("file", content.data(), content.size(), "data")) {
      response.error_code = CURLE_OUT_OF_MEMORY;
      monitor.Report(response);
      return response;
    }
    TlsVerification tls;
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
    tls.Apply(curl.get());
    CollectHeaders(curl.get(), response);
    // The answer's body is of no use here; keep it off the standard output.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Discard);
    response.error_code = curl_easy_perform(curl.get());
    ReadCode(curl.get(), response);
  }
  monitor.Report(response);
  return response;
}

}  // namespace net
