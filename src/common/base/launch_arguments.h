#pragma once
// Command lines of the product's programs: an ordered key/value map as "--<key> " plus a
// quoted value per pair.

#include <map>
#include <string>

namespace base {

// One value in double quotes with its trailing blank: backslashes doubled, double quotes
// escaped with a backslash; an empty value gives two double quotes and a blank.
std::string QuoteArgument(const std::string& value);

// Every pair, in key order, as "--<key> " followed by the quoted value.
std::string BuildLaunchArguments(const std::map<std::string, std::string>& arguments);

}  // namespace base
