/*
 * Parses layout attribute text. ParseInt trims and reads one decimal integer, ParseList splits on
 * commas and reads each piece with ParseInt, and ParseEdges and ParseSize check how many numbers
 * there are before building geometry.
 */
#include "kits/ui/attribute_values.h"

#include <charconv>
#include <string>
#include <vector>

namespace ui {
namespace {

// Only spaces and tabs are trimmed; other whitespace makes a number fail.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::vector<int>> ParseList(std::string_view text, std::size_t min_count, std::size_t max_count) {
  std::vector<int> values;
  while (true) {
    const std::size_t comma = text.find(',');
    // substr(0, npos) takes the rest of the text; an empty piece, as in "1,,2" or "3,", fails
    // ParseInt.
    auto value = ParseInt(text.substr(0, comma));
    if (!value) return std::nullopt;
    values.push_back(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // The count is checked only after every piece has parsed, so "1,x,2,3,4" fails on "x" first.
  if (values.size() < min_count || values.size() > max_count) return std::nullopt;
  return values;
}

}  // namespace

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  // from_chars accepts no '+', so one is dropped here; a '-' is left for from_chars to read.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be consumed, so "12px" fails, and a value out of int range fails
  // through ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  text = Trim(text);
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::optional<Rect> ParseEdges(std::string_view text) {
  auto values = ParseList(text, 1, 4);
  if (!values) return std::nullopt;
  values->resize(4, 0);
  return Rect{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

std::optional<Size> ParseSize(std::string_view text) {
  auto values = ParseList(text, 2, 2);
  // A negative width or height is refused, so "-1,5" gives nullopt.
  if (!values || (*values)[0] < 0 || (*values)[1] < 0) return std::nullopt;
  return Size{(*values)[0], (*values)[1]};
}

}  // namespace ui
