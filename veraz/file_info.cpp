/*
 * Folds libcurl's header lines, one at a time, into the probe's FileInfo, and starts over at each
 * status line.
 */
#include "veraz/file_info.h"

#include <charconv>

#include "platform/text.h"

namespace veraz {

void ParseHeaderLine(std::string_view line, FileInfo& info) {
  if (line.substr(0, 5) == "HTTP/") {
    info.accept_ranges = true;
    info.file_size = -1;
    info.content_md5.clear();
    return;
  }
  // A line without ": ", such as the blank line that ends the headers, changes nothing; names are
  // compared case-insensitively.
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return;
  const std::string name = platform::AsciiLower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 2);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);

  if (name == "content-length") {
    int64_t size = -1;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
    // Any text but a whole non-negative number, such as "12x" or "-1", leaves the size unknown
    // (-1).
    info.file_size = (ec == std::errc() && ptr == value.data() + value.size() && size >= 0) ? size : -1;
  } else if (name == "content-md5") {
    info.content_md5 = std::string(value);
  } else if (name == "accept-ranges") {
    if (platform::AsciiLower(value) == "none") info.accept_ranges = false;
  }
}

}  // namespace veraz
