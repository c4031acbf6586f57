#pragma once

#include <string_view>

namespace boot {

inline constexpr std::string_view kFirewallRuleName = "Vantrel Installer";

// Makes an enabled rule of that name for the program; an existing rule is pointed at the
// program and enabled, or replaced when that fails. Errors are ignored.
void EnsureFirewallRule(std::string_view name, std::string_view program_path);
// Removes the rule of that name, whatever its program. Errors are ignored.
void RemoveFirewallRule(std::string_view name);

}  // namespace boot
