#pragma once
// JSON that comes from outside (the configuration block, backend answers, peers, files
// left on disk): nesting is bounded. A value nested thousands of levels deep parses, but
// copying or printing it recurses once per level and overflows the stack.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// Deeper than any document of ours; far below what the stack can take.
inline constexpr int kMaxJsonDepth = 64;

// Offset of the first '[' or '{' (outside strings) that opens level `max_depth` + 1;
// npos when the text never nests that deep. Only counts: the text need not be valid.
std::size_t JsonDepthExceededAt(std::string_view text, int max_depth = kMaxJsonDepth);

// nlohmann::json::parse with the bound: throws nlohmann::json::parse_error for text that
// is not JSON and for nesting deeper than kMaxJsonDepth.
nlohmann::json ParseJson(std::string_view text);

// The same without exceptions: a discarded value (is_discarded()) on any failure.
nlohmann::json ParseJsonOrDiscarded(std::string_view text);

}  // namespace platform
