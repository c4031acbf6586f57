#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace testbed {

// One satisfiable byte range, resolved against the file size: [first, last].
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t length() const { return last - first + 1; }
};

enum class RangeOutcome {
  kWholeBody,      // no Range header, or one we ignore (malformed, several ranges)
  kPartial,        // answer 206 with `range`
  kUnsatisfiable,  // answer 416
};

struct RangeAnswer {
  RangeOutcome outcome = RangeOutcome::kWholeBody;
  ByteRange range;
};

// Reads a single "bytes=a-b", "bytes=a-" or "bytes=-n" range against `size`.
RangeAnswer ResolveRange(std::string_view header, uint64_t size);

}  // namespace testbed
