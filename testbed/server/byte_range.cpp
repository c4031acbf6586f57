/*
 * Resolves one HTTP Range header value against a body size into a RangeAnswer: the whole body, one
 * partial range, or unsatisfiable. ResolveRange matches the "bytes=" unit without regard to case
 * and serves the whole body for several ranges. It handles suffix ranges ("-n") and start ranges
 * ("a-" or "a-b"), clamping the end to the last byte. Malformed input falls back to the whole body
 * rather than an error.
 */
#include "testbed/server/byte_range.h"

#include <charconv>

#include "platform/text.h"

namespace testbed {
namespace {

std::optional<uint64_t> ParseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A trailing non-digit, as in "12x", or a value beyond uint64_t makes from_chars stop early or
  // fail, so the text is refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeAnswer ResolveRange(std::string_view header, uint64_t size) {
  RangeAnswer whole;
  header = platform::TrimAscii(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return whole;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return whole;
  }
  std::string_view range_text = platform::TrimAscii(header.substr(kUnit.size()));
  // Several ranges would need a multipart answer; a server may ignore them instead.
  if (range_text.find(',') != std::string_view::npos) return whole;
  size_t dash = range_text.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = platform::TrimAscii(range_text.substr(0, dash));
  std::string_view last_text = platform::TrimAscii(range_text.substr(dash + 1));

  RangeAnswer answer;
  if (first_text.empty()) {
    auto suffix = ParseNumber(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) {
      answer.outcome = RangeOutcome::kUnsatisfiable;
      return answer;
    }
    // A suffix longer than the body takes all of it: with size 100, "-500" gives n = 100 and the
    // range [0, 99], while "-10" gives [90, 99].
    uint64_t n = *suffix < size ? *suffix : size;
    answer.outcome = RangeOutcome::kPartial;
    answer.range = {size - n, size - 1};
    return answer;
  }
  auto first = ParseNumber(first_text);
  if (!first) return whole;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto parsed = ParseNumber(last_text);
    // An end before the start, as in "bytes=9-3", counts as malformed and is served whole rather
    // than answered 416.
    if (!parsed || *parsed < *first) return whole;
    if (*parsed < last) last = *parsed;
  }
  // Checked after clamping: with size 10, "bytes=10-" is 416 while "bytes=5-99" becomes [5, 9].
  if (*first >= size) {
    answer.outcome = RangeOutcome::kUnsatisfiable;
    return answer;
  }
  answer.outcome = RangeOutcome::kPartial;
  answer.range = {*first, last};
  return answer;
}

}  // namespace testbed
