#include "platform/cmdline_split.h"

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view arguments) {
  std::vector<std::string> out;
  std::string current;
  bool in_token = false;
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = arguments.size();
  while (i < n) {
    const char c = arguments[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_token) {
        out.push_back(std::move(current));
        current.clear();
        in_token = false;
      }
      ++i;
      continue;
    }
    in_token = true;
    if (c == '\\') {
      std::size_t count = 0;
      while (i < n && arguments[i] == '\\') {
        ++count;
        ++i;
      }
      if (i < n && arguments[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even count leaves the quote to the next round, where it toggles quoting.
      } else {
        current.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < n && arguments[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (in_token) out.push_back(std::move(current));
  return out;
}

std::string QuoteWindowsArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote must not escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string JoinWindowsArguments(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& argument : arguments) {
    if (!out.empty()) out += ' ';
    out += QuoteWindowsArgument(argument);
  }
  return out;
}

}  // namespace platform
