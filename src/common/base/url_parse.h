#pragma once

#include <map>
#include <string>
#include <string_view>

namespace base {

struct ParsedUrl {
  std::string base;                               // text before the last '?', empty without one
  std::map<std::string, std::string> parameters;  // name=value pairs, values not decoded
};

// Every "name=value" run between '?' and '&' becomes a parameter; a later equal name
// replaces the earlier value.
ParsedUrl ParseUrl(std::string_view url);

}  // namespace base
