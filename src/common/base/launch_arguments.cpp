/*
 * Turns an ordered key/value map into one command-line string for launching the product's
 * programs. Each value goes in double quotes with its backslashes and double quotes escaped, and
 * every piece ends with a blank.
 */
#include "common/base/launch_arguments.h"

#include <fmt/format.h>

namespace base {

std::string QuoteArgument(const std::string& value) {
  if (value.empty()) return "\"\" ";
  std::string escaped;
  // The eight spare bytes leave room for a few escapes; a value with more of them just grows the
  // string.
  escaped.reserve(value.size() + 8);
  for (char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return fmt::format("\"{}\" ", escaped);
}

std::string BuildLaunchArguments(const std::map<std::string, std::string>& arguments) {
  std::string line;
  for (const auto& [key, value] : arguments) {
    // Example: {"mode": "a\"b"} gives --mode "a\"b" followed by a blank, and each further pair
    // adds to the end.
    line += fmt::format("--{} ", key);
    line += QuoteArgument(value);
  }
  return line;
}

}  // namespace base
