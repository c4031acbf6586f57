#include "impl/setup_command.h"

#include <fmt/format.h>

namespace impl {

std::string QuoteArgument(const std::string& value) {
  if (value.empty()) return "\"\" ";
  std::string escaped;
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
    line += fmt::format("--{} ", key);
    line += QuoteArgument(value);
  }
  return line;
}

std::map<std::string, std::string> SetupArgumentMap(int auto_start_market) {
  std::map<std::string, std::string> arguments{
      {"install", "1"},
      {"no-create-desktop-link", "1"},
      {"no-create-start-menu-link", "1"},
  };
  if (auto_start_market == 0) arguments["no-create-service"] = "";
  return arguments;
}

}  // namespace impl
