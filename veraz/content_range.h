#pragma once

#include <cstdint>
#include <string_view>

namespace veraz {

// What a Content-Range header of a partial answer says: "bytes first-last/total", the
// total "*" (-1 here) when the server does not know it.
struct RangeAnswer {
  bool valid = false;
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
};

// Reads the header's value; `valid` false for anything but one well-formed byte range.
RangeAnswer ParseContentRange(std::string_view value);

}  // namespace veraz
