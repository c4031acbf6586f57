/*
 * Carries out the module's HTTP exchanges with libcurl, each on its own short-lived easy handle.
 * Prepare makes the handle and sets the options all exchanges share, and each helper then adds its
 * body, sink and headers. Perform applies the TLS and watch settings before running the transfer.
 * A RequestMonitor times the exchange and reports it once the handle and its lists are released.
 * Failures that happen once the monitor exists, even before the transfer starts, go through Failed
 * so they are reported the same way.
 */
#include "common/net/curl_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/net/backend_paths.h"
#include "common/net/request_monitor.h"
#include "common/net/tls_options.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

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

// libcurl treats any return other than size*count as a write error and aborts, so the whole chunk
// is always taken.
size_t AppendTo(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Reports every byte as consumed, so the transfer continues while nothing is kept.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One transfer: its handle with the options every exchange here shares, and the
// verification settings and bounds that must outlive it.
struct Transfer {
  // The stop flag may be null, which is the default of every helper.
  explicit Transfer(const StopFlag* stop) : watch(stop) {}

  EasyHandle curl;
  TlsVerification tls;
  TransferWatch watch;
};

// False when libcurl cannot make a handle.
bool Prepare(Transfer& t, const std::string& url, HttpResponse& response) {
  EnsureCurlGlobal();
  t.curl.reset(curl_easy_init());
  if (!t.curl) return false;
  CURL* curl = t.curl.get();
  // NOSIGNAL keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Redirects are not followed here; no other protocol is spoken either.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AppendTo);
  // Response headers accumulate here for the monitor's failure report.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  return true;
}

void Perform(Transfer& t, HttpResponse& response) {
  // Applied here, where `t` has its final address: libcurl keeps pointers into it.
  t.tls.Apply(t.curl.get());
  t.watch.Apply(t.curl.get());
  response.error_code = t.watch.Outcome(curl_easy_perform(t.curl.get()));
  long code = 0;
  // The code stays 0 when no answer was received, for example on a refused connection.
  curl_easy_getinfo(t.curl.get(), CURLINFO_RESPONSE_CODE, &code);
  response.http_code = static_cast<std::int32_t>(code);
}

// Sets the error, reports the event and returns a copy, so an early exit looks like a finished
// exchange to the monitor.
HttpResponse Failed(RequestMonitor& monitor, HttpResponse& response, int error_code) {
  response.error_code = error_code;
  monitor.Report(response);
  return response;
}

// The uploaded file, read by libcurl as the transfer goes.
struct UploadSource {
  platform::UniqueFd fd;
  curl_off_t size = 0;

  UploadSource() = default;
  UploadSource(const UploadSource&) = delete;
  UploadSource& operator=(const UploadSource&) = delete;

  void Open(const std::filesystem::path& path) {
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Anything but a regular file is closed again, so size is 0 and the upload goes out empty.
    if (fd.Valid() && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Reset();
    size = fd.Valid() ? static_cast<curl_off_t>(st.st_size) : 0;
  }

  static size_t Read(char* buffer, size_t size, size_t count, void* arg) {
    auto* self = static_cast<UploadSource*>(arg);
    for (;;) {
      const ssize_t n = ::read(self->fd.Get(), buffer, size * count);
      // A return of 0 at end of file ends the part; any error other than an interruption aborts
      // the transfer.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return CURL_READFUNC_ABORT;
    }
  }

  // Lets libcurl rewind the file when it must resend the part; origin is passed straight to lseek.
  static int Seek(void* arg, curl_off_t offset, int origin) {
    auto* self = static_cast<UploadSource*>(arg);
    return ::lseek(self->fd.Get(), static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_CANTSEEK : CURL_SEEKFUNC_OK;
  }
};

// The last component of a Windows or host path.
std::string FileNameOf(std::string_view path) {
  // Example: "C:\logs\pack.zip" gives "pack.zip"; a name with no separator is returned whole.
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

// For a 42-byte body the lines are "Content-Type: ", "Content-Length: 42" and
// "Vor-Access-Businessid: pc_zon".
std::vector<std::string> JsonPostHeaders(std::size_t body_length) {
  return {"Content-Type: ", fmt::format("Content-Length: {}", body_length),
          fmt::format("Vor-Access-Businessid: {}", kBusinessId)};
}

HttpResponse PostJson(const std::string& url, const std::string& body, const StopFlag* stop) {
  return CurlPost(url, JsonPostHeaders(body.size()), body, stop);
}

HttpResponse CurlPost(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                      const StopFlag* stop) {
  // The monitor is created before the handle, so its elapsed time covers setup as well.
  RequestMonitor monitor(url, kMethodPost, body);
  HttpResponse response;
  {
    Transfer t(stop);
    if (!Prepare(t, url, response)) return Failed(monitor, response, CURLE_FAILED_INIT);
    HeaderList list;
    for (const auto& line : headers) {
      // curl_slist_append returns the list head, which is the same node after the first line.
      // Releasing before reset keeps the unique_ptr from freeing the list it is about to own
      // again. On failure, `list` still owns and frees the old list.
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown == nullptr) return Failed(monitor, response, CURLE_OUT_OF_MEMORY);
      list.release();
      list.reset(grown);
    }
    CURL* curl = t.curl.get();
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS points into `body` without copying it, and the caller's string lives through
    // Perform. The explicit size lets a body containing zero bytes go out whole.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    Perform(t, response);
  }
  // Reported after the inner block, once the handle and header list are gone.
  monitor.Report(response);
  return response;
}

HttpResponse CurlDownloadFile(const std::string& url, std::string_view file_path, const StopFlag* stop) {
  HttpResponse response;
  const auto host = platform::ToHostPath(file_path);
  if (!host) {
    response.error_code = EINVAL;
    return response;
  }
  // errno is cleared so that a failed fopen that sets none is reported as EIO.
  errno = 0;
  std::FILE* file = std::fopen(host->c_str(), "wb");
  if (file == nullptr) {
    response.error_code = errno != 0 ? errno : EIO;
    return response;
  }
  RequestMonitor monitor(url, kMethodDownload, "null");
  {
    Transfer t(stop);
    if (!Prepare(t, url, response)) {
      std::fclose(file);
      return Failed(monitor, response, CURLE_FAILED_INIT);
    }
    // No write function is set, so libcurl's default writes each chunk with fwrite into this FILE.
    curl_easy_setopt(t.curl.get(), CURLOPT_WRITEDATA, file);
    Perform(t, response);
  }
  // A file that cannot be completed on disk is a failed download too.
  if (std::fclose(file) != 0 && response.error_code == 0) response.error_code = CURLE_WRITE_ERROR;
  monitor.Report(response);
  return response;
}

HttpResponse UploadFile(const std::string& url, std::string_view file_path, const StopFlag* stop) {
  // Streamed from disk: memory stays flat whatever the size of the file.
  UploadSource source;
  // `source` is declared outside the transfer block because libcurl reads through its address
  // until Perform returns. An untranslatable path leaves it closed.
  if (const auto host = platform::ToHostPath(file_path)) source.Open(*host);
  const std::string file_name = FileNameOf(file_path);
  RequestMonitor monitor(url, kMethodPost,
                         source.fd.Valid() ? fmt::format("{} ({} bytes)", file_name, source.size)
                                          : fmt::format("{} (unreadable)", file_name));
  HttpResponse response;
  {
    Transfer t(stop);
    if (!Prepare(t, url, response)) return Failed(monitor, response, CURLE_FAILED_INIT);
    std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(t.curl.get()));
    const auto add_part = [&](const char* name, const char* data) {
      curl_mimepart* part = curl_mime_addpart(form.get());
      if (part == nullptr) return false;
      curl_mime_name(part, name);
      curl_mime_data(part, data, CURL_ZERO_TERMINATED);
      return true;
    };
    curl_mimepart* file_part = nullptr;
    // The two text parts go first. Any part that cannot be added leaves file_part null, and the
    // call ends as out of memory.
    if (form && add_part("cache-control:", "no-cache") && add_part("content-type:", "multipart/form-data")) {
      file_part = curl_mime_addpart(form.get());
    }
    if (file_part == nullptr) return Failed(monitor, response, CURLE_OUT_OF_MEMORY);
    curl_mime_name(file_part, "file");
    curl_mime_filename(file_part, "data");
    // A file that cannot be read goes out empty.
    if (source.fd.Valid()) {
      // The declared size is the fstat size taken at open; libcurl reads and seeks through
      // `source`.
      curl_mime_data_cb(file_part, source.size, &UploadSource::Read, &UploadSource::Seek, nullptr, &source);
    } else {
      curl_mime_data(file_part, "", 0);
    }
    curl_easy_setopt(t.curl.get(), CURLOPT_MIMEPOST, form.get());
    // The answer's body is of no use here; keep it off the standard output.
    curl_easy_setopt(t.curl.get(), CURLOPT_WRITEFUNCTION, &Discard);
    Perform(t, response);
  }
  monitor.Report(response);
  return response;
}

}  // namespace net
