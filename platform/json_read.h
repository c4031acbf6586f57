#pragma once
// JSON that comes from outside (the configuration block, backend answers, peers, files
// left on disk): nesting is bounded. A value nested thousands of levels deep parses, but
// copying or printing it recurses once per level and overflows the stack.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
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

// The value as an int: nullopt unless it is an integer that fits (JSON numbers may be any
// 64-bit value, signed or not).
template <typename Json>
std::optional<int> IntValue(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto number = value.template get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(number);
  }
  const auto number = value.template get<std::int64_t>();
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace platform
