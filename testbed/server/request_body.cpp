#include "testbed/server/request_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace testbed {

std::string ReadBody(const httplib::Request& req, const httplib::ContentReader* reader) {
  if (!reader) return req.body;
  std::string body;
  (*reader)([&](const char* data, size_t length) {
    body.append(data, length);
    return true;
  });
  return body;
}

std::vector<UploadPart> ReadMultipart(const httplib::ContentReader& reader) {
  std::vector<UploadPart> parts;
  reader(
      [&](const httplib::MultipartFormData& header) {
        UploadPart part;
        part.name = header.name;
        part.filename = header.filename;
        part.content_type = header.content_type;
        parts.push_back(std::move(part));
        return true;
      },
      [&](const char* data, size_t length) {
        if (!parts.empty()) parts.back().content.append(data, length);
        return true;
      });
  return parts;
}

bool ReadBodyIntoFile(const httplib::Request& req, const httplib::ContentReader* reader,
                      const std::filesystem::path& target, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  std::string temp = target.string() + ".testbed-partial-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot create " + temp + ": " + std::strerror(errno);
    // The body must still be consumed to keep the connection usable.
    ReadBody(req, reader);
    return false;
  }
  bool ok = true;
  auto write_all = [&](const char* data, size_t length) {
    while (ok && length > 0) {
      ssize_t n = ::write(fd, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        *error = std::string("write failed: ") + std::strerror(errno);
        break;
      }
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;  // keep reading so the connection stays in step
  };
  if (reader) {
    (*reader)(write_all);
  } else {
    write_all(req.body.data(), req.body.size());
  }
  // mkstemp creates 0600; a failure here still leaves a file the server can read.
  (void)::fchmod(fd, 0644);
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = std::string("close failed: ") + std::strerror(errno);
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    *error = "cannot rename into " + target.string() + ": " + std::strerror(errno);
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::string QueryOf(const httplib::Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

}  // namespace testbed
