#pragma once
// The command line handed to a component's setup program.

#include <map>
#include <string>

namespace impl {

// One value in double quotes with its trailing blank: backslashes doubled, double quotes
// escaped with a backslash; an empty value gives two double quotes and a blank.
std::string QuoteArgument(const std::string& value);

// Every pair, in key order, as "--<key> " followed by the quoted value.
std::string BuildLaunchArguments(const std::map<std::string, std::string>& arguments);

// The setup's pairs: install, no desktop link, no start-menu link, and no service unless
// the store is to start on its own (`auto_start_market` other than 0).
std::map<std::string, std::string> SetupArgumentMap(int auto_start_market);

}  // namespace impl
