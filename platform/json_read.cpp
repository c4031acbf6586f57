/*
 * Parses JSON from outside sources only after a linear scan shows its nesting stays within a
 * bound. ParseJson throws and ParseJsonOrDiscarded returns a discarded value, both for too-deep
 * text and for invalid text.
 */
#include "platform/json_read.h"

#include <string>

namespace platform {

std::size_t JsonDepthExceededAt(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 2, "[[[1]]]" reaches depth 3 at its third '[', so offset 2 is returned.
      if (++depth > max_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

nlohmann::json ParseJson(std::string_view text) {
  const std::size_t at = JsonDepthExceededAt(text);
  if (at != std::string_view::npos) {
    throw nlohmann::json::parse_error::create(
        101, at + 1, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
  }
  return nlohmann::json::parse(text);
}

nlohmann::json ParseJsonOrDiscarded(std::string_view text) {
  if (JsonDepthExceededAt(text) != std::string_view::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace platform
