#include "common/base/url_parse.h"

namespace base {

// Written out by hand with the matching rules of the patterns "(.+)\?" (greedy, '.' not
// crossing a line break) and "([^?&]+)=([^?&]*)" (searched repeatedly).
ParsedUrl ParseUrl(std::string_view url) {
  ParsedUrl out;

  // Base: in the first line holding a '?' after its first character, everything up to
  // that line's last '?'.
  for (size_t line = 0; line <= url.size();) {
    size_t end = url.find_first_of("\r\n", line);
    if (end == std::string_view::npos) end = url.size();
    const std::string_view text = url.substr(line, end - line);
    const size_t q = text.rfind('?');
    if (q != std::string_view::npos && q > 0) {
      out.base = std::string(text.substr(0, q));
      break;
    }
    line = end + 1;
  }

  // Parameters: each run of characters other than '?' and '&' that holds an '=' after its
  // first character gives one pair, split at its last such '='.
  for (size_t start = 0; start < url.size();) {
    size_t end = url.find_first_of("?&", start);
    if (end == std::string_view::npos) end = url.size();
    if (end > start + 1) {
      const std::string_view run = url.substr(start, end - start);
      const size_t eq = run.rfind('=');
      if (eq != std::string_view::npos && eq > 0) {
        out.parameters[std::string(run.substr(0, eq))] = std::string(run.substr(eq + 1));
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace base
