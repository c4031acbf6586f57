/*
 * Turns an httplib request body into bytes, upload parts or a file on disk, and splits the query
 * off the raw target. Each body helper reads either req.body, when httplib already buffered it, or
 * drains the ContentReader. Its callbacks always return true, so reading runs to the end of the
 * body.
 */
#include "testbed/server/request_body.h"

#include <system_error>

#include "platform/atomic_file.h"

namespace testbed {

std::string ReadBody(const httplib::Request& req, const httplib::ContentReader* reader) {
  // A null reader means httplib already read the body into req.body.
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
        // Bytes that arrive before the first part header have no part to go to, so they are
        // dropped.
        if (!parts.empty()) parts.back().content.append(data, length);
        return true;
      });
  return parts;
}

bool ReadBodyIntoFile(const httplib::Request& req, const httplib::ContentReader* reader,
                      const std::filesystem::path& target, std::string* error) {
  std::error_code ec;
  // The error code is ignored here; only Commit decides the result.
  std::filesystem::create_directories(target.parent_path(), ec);
  platform::AtomicFileWriter file(target);
  // The whole body is read even after a failed write, so the connection stays in step.
  auto write_all = [&](const char* data, size_t length) {
    file.Write(std::string_view(data, length));
    return true;
  };
  if (reader) {
    (*reader)(write_all);
  } else {
    write_all(req.body.data(), req.body.size());
  }
  if (file.Commit()) return true;
  *error = file.error();
  return false;
}

std::string QueryOf(const httplib::Request& req) {
  // Takes everything after the first '?': "/a?x=1?y" gives "x=1?y", and a target with no '?' gives
  // an empty string.
  auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

}  // namespace testbed
