#pragma once
// The command line handed to a component's setup program (built with
// base::BuildLaunchArguments).

#include <map>
#include <string>

namespace impl {

// The setup's pairs: install, no desktop link, no start-menu link, and no service unless
// the store is to start on its own (`auto_start_market` other than 0).
std::map<std::string, std::string> SetupArgumentMap(int auto_start_market);

}  // namespace impl
