/*
 * Parses a Content-Range value by consuming it left to right: TakeNumber and TakeChar each strip
 * what they matched from the view, and the first mismatch returns the answer with valid still
 * false.
 */
#include "veraz/content_range.h"

#include <charconv>

#include "platform/text.h"

namespace veraz {

namespace {

// A non-negative decimal at the front of `text`, which it then leaves behind.
bool TakeNumber(std::string_view& text, int64_t& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars accepts a leading minus sign, so a negative result is rejected here.
  if (ec != std::errc() || ptr == text.data() || out < 0) return false;
  text.remove_prefix(static_cast<size_t>(ptr - text.data()));
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

RangeAnswer ParseContentRange(std::string_view value) {
  RangeAnswer answer;
  std::string_view text = platform::TrimAscii(value);
  if (!platform::StartsWithNoCase(text, "bytes ")) return answer;
  text = platform::TrimAscii(text.substr(6));
  if (!TakeNumber(text, answer.first) || !TakeChar(text, '-') || !TakeNumber(text, answer.last) ||
      !TakeChar(text, '/')) {
    return answer;
  }
  if (text == "*") {
    answer.total = -1;
  } else if (!TakeNumber(text, answer.total) || !text.empty()) {
    return answer;
  }
  // "bytes 0-499/1000" is valid, while "bytes 500-499/1000" and "bytes 0-1000/1000" are not,
  // because last must not precede first and must lie below a known total.
  answer.valid = answer.first <= answer.last && (answer.total < 0 || answer.last < answer.total);
  return answer;
}

}  // namespace veraz
