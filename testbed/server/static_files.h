#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testbed/server/reply.h"

namespace testbed {

// Maps a request path ("/a/b.7z") to a file under `root` (already canonical). nullopt
// when the path is malformed or would leave the root, also through a symbolic link.
std::optional<std::filesystem::path> ResolveUnderRoot(const std::filesystem::path& root,
                                                      std::string_view request_path);

struct StaticOptions {
  bool no_range = false;            // serve the whole file whatever Range says
  bool accept_ranges_none = false;  // with no_range: "Accept-Ranges: none"
  uint64_t range_shift = 0;         // a partial answer sends the range this much further on
};

// The answer for a GET or HEAD of a static file: 200, 206 for one satisfiable range,
// 416 for an unsatisfiable one, 404 when there is no such file.
Reply StaticFileReply(const std::filesystem::path& root, std::string_view request_path,
                      std::string_view range_header, const StaticOptions& options);

}  // namespace testbed
