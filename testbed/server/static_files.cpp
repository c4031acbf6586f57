/*
 * Serves files from a root folder for GET and HEAD. A request path is mapped to a file that cannot
 * lie outside the root, and the file is then opened. The answer carries Last-Modified, ETag and
 * Accept-Ranges headers, and the Range header decides between 200, 206 and 416. StaticOptions can
 * turn ranges off or shift a partial answer. The body is left to the Reply as an offset and length
 * into the opened file.
 */
#include "testbed/server/static_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "testbed/server/byte_range.h"

namespace testbed {
namespace {

// Produces the IMF-fixdate form HTTP uses, always in UTC through gmtime_r.
std::string HttpDate(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Compares whole path elements, not characters, so root /srv/www does not contain /srv/www2/x.
bool IsInside(const std::filesystem::path& root, const std::filesystem::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> ResolveUnderRoot(const std::filesystem::path& root,
                                                      std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  std::filesystem::path relative;
  size_t pos = 1;
  // Splits on '/': "/a//./b" builds a/b, while any ".." segment or NUL byte rejects the whole
  // path.
  while (pos <= request_path.size()) {
    size_t end = request_path.find('/', pos);
    if (end == std::string_view::npos) end = request_path.size();
    std::string_view segment = request_path.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\0') != std::string_view::npos) return std::nullopt;
    relative /= std::string(segment);
  }
  std::filesystem::path candidate = root / relative;
  std::error_code ec;
  // weakly_canonical follows symbolic links in the existing part of the path, so a link pointing
  // out of the root fails the check below.
  auto resolved = std::filesystem::weakly_canonical(candidate, ec);
  if (ec || !IsInside(root, resolved)) return std::nullopt;
  return resolved;
}

Reply StaticFileReply(const std::filesystem::path& root, std::string_view request_path,
                      std::string_view range_header, const StaticOptions& options) {
  auto path = ResolveUnderRoot(root, request_path);
  if (!path) return Reply::Empty(404);
  auto body = OpenFileBody(*path);
  if (!body) return Reply::Empty(404);

  Reply reply;
  reply.content_type = "application/octet-stream";
  uint64_t size = body->size();
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) {
    reply.headers.emplace_back("Last-Modified", HttpDate(st.st_mtime));
    char etag[64];
    // The tag joins the size and the modification time in nanoseconds, both in hex, so it changes
    // when either one does.
    std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    reply.headers.emplace_back("ETag", etag);
  }
  if (!options.no_range) {
    reply.headers.emplace_back("Accept-Ranges", "bytes");
  } else if (options.accept_ranges_none) {
    reply.headers.emplace_back("Accept-Ranges", "none");
  } else {
    // httplib adds "Accept-Ranges: bytes" to any HEAD answer without the header; an
    // empty value keeps it out and reads as no range support.
    reply.headers.emplace_back("Accept-Ranges", "");
  }

  RangeAnswer range;
  // With no Range header, or with ranges turned off, range stays as constructed.
  if (!options.no_range && !range_header.empty()) range = ResolveRange(range_header, size);
  switch (range.outcome) {
    case RangeOutcome::kWholeBody:
      reply.status = 200;
      reply.offset = 0;
      reply.length = size;
      break;
    case RangeOutcome::kPartial:
      if (options.range_shift > 0) {
        // Another part of the file than asked for, labelled as what it is.
        const uint64_t length = range.range.length();
        // Example: size 1000, range 100-199 and shift 50 give first 150 and last 249. Past the
        // end, both are clamped to the last byte.
        range.range.first = std::min(size - 1, range.range.first + options.range_shift);
        range.range.last = std::min(size - 1, range.range.first + length - 1);
      }
      reply.status = 206;
      reply.offset = range.range.first;
      reply.length = range.range.length();
      reply.headers.emplace_back(
          "Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                               std::to_string(range.range.last) + "/" + std::to_string(size));
      break;
    case RangeOutcome::kUnsatisfiable:
      reply.status = 416;
      reply.content_type.clear();
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      // Returns before source is set, so a 416 carries no body.
      return reply;
  }
  reply.source = std::move(body);
  return reply;
}

}  // namespace testbed
