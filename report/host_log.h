#pragma once
// Lines of the report client that the hosting program should see in its own log. The
// program installs its writer at start-up; without one the lines go to the standard error.

#include <functional>
#include <string>
#include <string_view>

namespace brevox {

using HostLogWriter = std::function<void(std::string_view function, const std::string& message)>;

void SetHostLog(HostLogWriter writer);
void HostLog(std::string_view function, const std::string& message);

}  // namespace brevox
