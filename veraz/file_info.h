#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veraz {

// What the probe learns about the file before anything is transferred.
struct FileInfo {
  bool accept_ranges = true;
  int64_t file_size = -1;
  std::string content_md5;
  std::string redirect_url;
};

// Feeds one response header line (as libcurl delivers it, CR LF included) into `info`.
// A status line starts a new answer: values of a redirect answer must not survive into
// the final answer when it lacks the header.
void ParseHeaderLine(std::string_view line, FileInfo& info);

}  // namespace veraz
